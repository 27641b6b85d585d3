// The outside ends of alert delivery for browser tests: a plain-HTTP ntfy server taking any
// topic and a plain SMTP server, both on loopback, and a record server whose GET /received
// answers what each has been sent. Prints "READY <ntfy address> <smtp port> <record address>"
// and serves until its standard input closes.

#include <iostream>

#include "tests/fakes/fake_ntfy.h"
#include "tests/fakes/fake_smtp.h"
#include "tests/fakes/https_server.h"

int main() {
  using namespace corvale;
  using namespace corvale::testing;
  FakeNtfy ntfy(nullptr);
  ntfy.accept_any_topic();
  FakeSmtp smtp(FakeSmtp::Mode::plain, nullptr);
  HttpsServer record(nullptr, "alert-record");
  record.route("GET", "/received", [&ntfy, &smtp](const HttpRequest&) {
    Json posts = Json::array();
    for (const auto& post : ntfy.posts()) {
      posts.push_back({{"path", post.path}, {"title", post.header("Title")}, {"body", post.body}});
    }
    Json mails = Json::array();
    for (const auto& session : smtp.sessions()) {
      mails.push_back({{"user", session.auth_user},
                       {"password", session.auth_password},
                       {"to", session.rcpt_to},
                       {"subject", mail_header(session.message, "Subject")}});
    }
    return HttpReply::json({{"ntfy", posts}, {"mail", mails}});
  });
  std::cout << "READY " << ntfy.base_url() << " " << smtp.port() << " " << record.base_url() << std::endl;
  while (std::cin.get() != EOF) {
  }
  record.stop();
  smtp.stop();
  return 0;
}
