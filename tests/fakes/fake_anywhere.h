// The hosted edition's move endpoints, as routes on a loopback HTTPS server: it trades a
// code for a token, takes gzip parts in order (reading every line with the bundle's own
// receiving side), counts rows per table, and answers the finish with those counts. Levers
// script its faults: drop a part's connection k times, refuse the start or a part, resume
// at a later part, report its own recording edges. Safe from any thread.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/base/json.h"
#include "tests/fakes/https_server.h"
#include "tests/fakes/test_ca.h"

namespace corvale::testing {

class FakeAnywhere {
 public:
  static constexpr const char* TOKEN = "move-token-1";

  // `ca` must outlive the fake.
  FakeAnywhere(const TestCa& ca, std::string code = "ABCD-EFGH");
  FakeAnywhere(const FakeAnywhere&) = delete;
  FakeAnywhere& operator=(const FakeAnywhere&) = delete;

  std::string base_url() const { return server_.base_url(); }
  HttpsServer& server() { return server_; }

  // ---- levers ----
  // The next `times` deliveries of part `index` lose their connection before any answer.
  void drop_part(std::int64_t index, int times);
  // Answers the start (or every part) with this status and body instead.
  void refuse_start(int status, std::string body);
  void refuse_parts(int status, std::string body);
  // The start answer's next_part (parts before it count as committed) and edges.
  void resume_at(std::int64_t next_part);
  void set_before(Json before);

  // ---- what arrived ----
  // Rows per table from the parts committed, as the finish answers them.
  Json rows() const;
  // Indexes of the parts committed, in arrival order, and deliveries of each (drops included).
  std::vector<std::int64_t> committed() const;
  int deliveries(std::int64_t index) const;
  Json manifest() const;  // as the start carried it
  bool finished() const;

 private:
  HttpReply on_start(const HttpRequest& request);
  HttpReply on_part(const HttpRequest& request);
  HttpReply on_finish(const HttpRequest& request);

  std::string code_;
  HttpsServer server_;
  mutable std::mutex mutex_;
  std::map<std::int64_t, int> drops_;
  std::map<std::int64_t, int> deliveries_;
  std::optional<HttpReply> start_refusal_;
  std::optional<HttpReply> part_refusal_;
  std::int64_t next_part_ = 0;
  Json before_ = Json::object();
  Json rows_ = Json::object();
  std::vector<std::int64_t> committed_;
  Json manifest_;
  bool finished_ = false;
};

}  // namespace corvale::testing
