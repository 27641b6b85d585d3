// A loopback ntfy server for tests: it takes POSTs to one topic over HTTPS (or plain HTTP
// without a CA), records each, and answers a chosen status. Safe from any thread.
#pragma once

#include <atomic>
#include <string>
#include <vector>

#include "tests/fakes/https_server.h"

namespace corvale::testing {

class FakeNtfy {
 public:
  explicit FakeNtfy(const TestCa* ca, std::string topic = "corvale-0123456789abcdef");

  const std::string& topic() const { return topic_; }
  // The server address the channel is given (no topic).
  std::string base_url() const { return server_.base_url(); }
  // Takes POSTs to any topic as well, as a public ntfy server does.
  void accept_any_topic();
  // The status every later POST gets (200 at first).
  void answer(int status) { status_.store(status); }
  std::vector<HttpRequest> posts() const;

 private:
  HttpReply published() const;

  std::string topic_;
  std::atomic<int> status_{200};
  HttpsServer server_;
};

}  // namespace corvale::testing
