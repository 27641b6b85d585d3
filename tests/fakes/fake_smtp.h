// A loopback SMTP server for tests of alert e-mail: plain, STARTTLS or implicit TLS with a
// certificate from the test's CA, on 127.0.0.1 and a free port. It records what each session
// said (EHLO name, the AUTH user and password, the envelope and the message) and can refuse
// AUTH with a chosen reply. One session at a time on its own thread; every member is safe from
// any thread.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/fakes/test_ca.h"

namespace corvale::testing {

struct SmtpSession {
  std::vector<std::string> ehlo;  // each EHLO or HELO name, in order (again after STARTTLS)
  bool tls = false;               // the session was encrypted when the mail went
  std::string auth_user;
  std::string auth_password;
  std::string mail_from;
  std::vector<std::string> rcpt_to;
  std::string message;  // the DATA text, dot-unstuffed, lines ending CRLF
};

class FakeSmtp {
 public:
  enum class Mode { plain, starttls, implicit_tls };
  // `ca` (which must outlive the server) issues the certificate for TLS modes; ignored in plain.
  FakeSmtp(Mode mode, const TestCa* ca);
  ~FakeSmtp();
  FakeSmtp(const FakeSmtp&) = delete;
  FakeSmtp& operator=(const FakeSmtp&) = delete;

  int port() const { return port_; }
  // Answers every AUTH with this line ("535 5.7.8 Username and Password not accepted").
  void refuse_auth(std::string reply);
  // The sessions that reached QUIT or the end of their connection, oldest first.
  std::vector<SmtpSession> sessions() const;
  // Waits in real time until `n` sessions are recorded; false on timeout.
  bool wait_for_sessions(std::size_t n) const;
  void stop();

 private:
  struct Tls;
  void serve();
  void session(int fd);

  Mode mode_;
  std::unique_ptr<Tls> tls_;
  int listen_fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  mutable std::mutex mutex_;
  std::optional<std::string> refuse_auth_;
  std::vector<SmtpSession> sessions_;
  std::thread thread_;
};

// The decoded body of the MIME part of that content type ("text/html") of a recorded message.
std::string mime_part(const std::string& message, const std::string& content_type);
// The value of a header of a recorded message, or empty.
std::string mail_header(const std::string& message, const std::string& name);

}  // namespace corvale::testing
