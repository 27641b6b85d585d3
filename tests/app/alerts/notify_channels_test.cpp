/*
 * Sends real notifications to fake ntfy and SMTP servers on this machine, then compares the
 * returned Delivery with what the server recorded. The fixture's own certificate authority signs
 * the fakes' certificates and is also the CA file the clients get, so a fake signed by another
 * authority must fail. Mail sessions are read after wait_for_sessions or stop(), because the fake
 * records them on its own side of the connection.
 */
#include "app/alerts/notify_channels.h"

#include <gtest/gtest.h>

#include "app/base/base64.h"
#include "tests/fakes/fake_ntfy.h"
#include "tests/fakes/fake_smtp.h"
#include "tests/fakes/temp_dir.h"

namespace corvale::notify {
namespace {

class Channels : public ::testing::Test {
 protected:
  std::shared_ptr<http_client::Client> client() {
    http_client::Options options;
    options.ca_file = ca_.cert_file().string();
    return std::make_shared<http_client::Client>(options);
  }
  // The defaults describe a complete sign-in over STARTTLS. Tests change single fields of the
  // result, so a failure can be put down to that one field.
  EmailSettings mail_to(const testing::FakeSmtp& smtp, bool tls = true) {
    EmailSettings settings;
    settings.host = "127.0.0.1";
    settings.port = smtp.port();
    settings.username = "owner@example.net";
    settings.password = "app-password-123";
    settings.to_address = "owner@example.net";
    settings.use_tls = tls;
    settings.helo = "box.example.net";
    settings.ca_file = ca_.cert_file().string();
    return settings;
  }
  testing::TempDir dir_;
  // Members are built in the order they are declared, and the authority writes into dir_, so it
  // has to stay below it.
  testing::TestCa ca_{dir_.path()};
};

TEST_F(Channels, NtfyTitleWithAnEmDashArrivesIntact) {
  testing::FakeNtfy ntfy(&ca_);
  NtfyChannel channel(ntfy.topic(), ntfy.base_url() + "/", client());
  const std::string title = "Robot stuck \u2014 Front yard";
  const Delivery delivery = channel.send(title, "The robot reports it is stuck (code 1).", "critical");
  EXPECT_TRUE(delivery.ok) << delivery.detail;
  const auto posts = ntfy.posts();
  ASSERT_EQ(posts.size(), 1u);
  const std::string sent = posts[0].header("Title");
  ASSERT_EQ(sent.substr(0, 10), "=?UTF-8?B?");
  // An encoded title is the 10 characters "=?UTF-8?B?", the base64 text, and the 2 characters
  // "?=". Dropping 12 from the length therefore leaves only the base64.
  EXPECT_EQ(base64::decode(sent.substr(10, sent.size() - 12)), title);
  EXPECT_EQ(posts[0].header("Priority"), "urgent");
  EXPECT_EQ(posts[0].header("Tags"), "rotating_light");
  EXPECT_EQ(posts[0].body, "The robot reports it is stuck (code 1).");
}

TEST_F(Channels, NtfyRefusalsAndNoTopic) {
  testing::FakeNtfy ntfy(&ca_);
  ntfy.answer(429);
  NtfyChannel channel(ntfy.topic(), ntfy.base_url(), client());
  const Delivery refused = channel.send("Robot stuck", "b", "warning");
  EXPECT_FALSE(refused.ok);
  // rfind with position 0 is a test for the beginning of the text, so whatever follows the status
  // code is free to change.
  EXPECT_EQ(refused.detail.rfind("HTTP 429", 0), 0u);
  EXPECT_EQ(ntfy.posts()[0].header("Priority"), "high");
  // A topic of blanks counts as no topic, and the send ends with a plain failure instead of a
  // request.
  EXPECT_EQ(NtfyChannel("  ", "", client()).send("t", "b", "info"), (Delivery{"ntfy", false, "no topic set"}));
  EXPECT_FALSE(NtfyChannel("", "").configured());
  EXPECT_EQ(NtfyChannel("t", "").server(), "https://ntfy.sh");
}

TEST_F(Channels, NtfyOnAnUntrustedCertificateFails) {
  testing::TempDir other;
  testing::TestCa stranger(other.path(), "Some Other CA");
  testing::FakeNtfy ntfy(&stranger);
  NtfyChannel channel(ntfy.topic(), ntfy.base_url(), client());
  EXPECT_FALSE(channel.send("t", "b", "info").ok);
  // The handshake fails before any request is written, so the title and body do not reach the
  // server.
  EXPECT_TRUE(ntfy.posts().empty());
}

TEST_F(Channels, MailOverStartTls) {
  testing::FakeSmtp smtp(testing::FakeSmtp::Mode::starttls, &ca_);
  EmailChannel channel(mail_to(smtp));
  const Delivery delivery = channel.send("Robot stuck \u2014 Front", "Line one\nLine two", "critical");
  ASSERT_TRUE(delivery.ok) << delivery.detail;
  ASSERT_TRUE(smtp.wait_for_sessions(1));
  const auto session = smtp.sessions()[0];
  EXPECT_TRUE(session.tls);
  // EHLO is said again once STARTTLS has switched the connection over, so front() picks the first
  // one.
  EXPECT_EQ(session.ehlo.front(), "box.example.net");
  EXPECT_EQ(session.auth_user, "owner@example.net");
  EXPECT_EQ(session.auth_password, "app-password-123");
  EXPECT_EQ(session.mail_from, "owner@example.net");
  EXPECT_EQ(session.rcpt_to, std::vector<std::string>{"owner@example.net"});
  const std::string subject = testing::mail_header(session.message, "Subject");
  EXPECT_EQ(base64::decode(subject.substr(10, subject.size() - 12)), "Corvale: Robot stuck \u2014 Front");
  EXPECT_EQ(testing::mail_header(session.message, "Auto-Submitted"), "auto-generated");
  // The domain here is not the EHLO name: "@box.example.net>" would not contain "@example.net>".
  EXPECT_NE(testing::mail_header(session.message, "Message-ID").find("@example.net>"), std::string::npos);
  EXPECT_EQ(testing::mail_header(session.message, "Reply-To"), "");
  const std::string text = testing::mime_part(session.message, "text/plain");
  // The text part is compared from its start up to "Sent by Corvale on ", with single line feeds
  // turned into CRLF. What follows those words is left unchecked.
  EXPECT_EQ(text.rfind("Robot stuck \u2014 Front\r\n\r\nLine one\r\nLine two\r\n\r\n" + std::string(EMAIL_WHY) +
                           "\r\n\r\n-- \r\nSent by Corvale on ",
                       0),
            0u);
  const std::string html = testing::mime_part(session.message, "text/html");
  EXPECT_NE(html.find("CRITICAL</span>"), std::string::npos);
  EXPECT_NE(html.find("Line one<br>Line two"), std::string::npos);
  // The footer ends with the why text and one line break.
  EXPECT_NE(html.find(std::string(EMAIL_WHY) + "<br></td>"), std::string::npos);
}

TEST_F(Channels, MailOverImplicitTls) {
  // Port 465 means TLS from the first byte, whatever the TLS switch says.
  EmailSettings on_465 = mail_to(testing::FakeSmtp(testing::FakeSmtp::Mode::plain, nullptr), false);
  on_465.port = 465;
  std::optional<smtp_client::Mail> asked;
  EXPECT_TRUE(EmailChannel(on_465, [&](const smtp_client::Mail& mail) { asked = mail; }).send("t", "b", "info").ok);
  ASSERT_TRUE(asked);
  EXPECT_TRUE(asked->implicit_tls);
  EXPECT_FALSE(asked->starttls);

  // The fake cannot have port 465, so the same mail goes to its free port.
  testing::FakeSmtp smtp(testing::FakeSmtp::Mode::implicit_tls, &ca_);
  // On this port the channel does not ask for implicit TLS by itself, so the flag is set on a
  // copy. The starttls flag stays as the channel set it, and the single EHLO below shows that
  // implicit TLS wins.
  EmailChannel channel(mail_to(smtp), [&](const smtp_client::Mail& mail) {
    smtp_client::Mail implicit = mail;
    implicit.implicit_tls = true;
    smtp_client::send(implicit);
  });
  const Delivery delivery = channel.send("Battery low", "b", "warning");
  ASSERT_TRUE(delivery.ok) << delivery.detail;
  ASSERT_TRUE(smtp.wait_for_sessions(1));
  EXPECT_TRUE(smtp.sessions()[0].tls);
  EXPECT_EQ(smtp.sessions()[0].ehlo.size(), 1u);  // no STARTTLS round
}

TEST_F(Channels, ARefusedSignInGivesTheAdvice) {
  testing::FakeSmtp smtp(testing::FakeSmtp::Mode::starttls, &ca_);
  smtp.refuse_auth("535 5.7.8 Username and Password not accepted");
  EmailChannel channel(mail_to(smtp));
  const Delivery delivery = channel.send("t", "b", "info");
  EXPECT_FALSE(delivery.ok);
  EXPECT_EQ(delivery.detail.rfind("Gmail rejected the sign-in.", 0), 0u) << delivery.detail;
  EXPECT_NE(delivery.detail.find("(the server said: 535 5.7.8 Username and Password not accepted)"), std::string::npos);
}

TEST_F(Channels, MailToAnUntrustedCertificateFails) {
  testing::TempDir other;
  testing::TestCa stranger(other.path(), "Some Other CA");
  testing::FakeSmtp smtp(testing::FakeSmtp::Mode::starttls, &stranger);
  EmailChannel channel(mail_to(smtp));
  const Delivery delivery = channel.send("t", "b", "info");
  EXPECT_FALSE(delivery.ok);
  smtp.stop();
  // A session may or may not have been recorded for the broken handshake. Either is fine as long
  // as no message got through.
  for (const auto& session : smtp.sessions()) EXPECT_TRUE(session.message.empty());
}

TEST_F(Channels, MailWithoutTlsOnAPlainServer) {
  testing::FakeSmtp smtp(testing::FakeSmtp::Mode::plain, nullptr);
  EmailSettings settings = mail_to(smtp, false);
  // An empty user name is what skips the sign-in; the password is still set.
  settings.username.clear();
  EmailChannel channel(settings);
  ASSERT_TRUE(channel.send("t", "b", "info").ok);
  ASSERT_TRUE(smtp.wait_for_sessions(1));
  EXPECT_FALSE(smtp.sessions()[0].tls);
  EXPECT_EQ(smtp.sessions()[0].auth_user, "");
}

TEST_F(Channels, LineBreaksInAnAddressOrTheEhloNameFailTheSend) {
  testing::FakeSmtp smtp(testing::FakeSmtp::Mode::plain, nullptr);
  EmailSettings settings = mail_to(smtp, false);
  // A line break would end the RCPT command and make the rest of the address a command of its own.
  // The refusal has to come before connecting, which the empty session list at the end proves.
  settings.to_address = "owner@example.net\r\nRCPT TO:<victim@example.org>";
  const Delivery bad_to = EmailChannel(settings).send("t", "b", "info");
  EXPECT_FALSE(bad_to.ok);
  EXPECT_NE(bad_to.detail.find("line break"), std::string::npos);
  settings = mail_to(smtp, false);
  settings.helo = "box\nMAIL FROM:<x@y>";
  EXPECT_FALSE(EmailChannel(settings).send("t", "b", "info").ok);
  smtp.stop();
  EXPECT_TRUE(smtp.sessions().empty());
}

TEST_F(Channels, NothingAnsweringGivesTheAdvice) {
  int port = 0;
  {
    // The fake picks a free port and gives it back at the end of this block, so the send meets a
    // port where nothing listens.
    testing::FakeSmtp closed(testing::FakeSmtp::Mode::plain, nullptr);
    port = closed.port();
  }
  EmailSettings settings;
  settings.host = "127.0.0.1";
  settings.port = port;
  settings.to_address = "owner@example.net";
  const Delivery delivery = EmailChannel(settings).send("t", "b", "info");
  EXPECT_FALSE(delivery.ok);
  EXPECT_EQ(delivery.detail.rfind("Nothing answered on that port.", 0), 0u) << delivery.detail;
  EXPECT_EQ(EmailChannel(EmailSettings{}).send("t", "b", "info"), (Delivery{"email", false, "not configured"}));
}

}  // namespace
}  // namespace corvale::notify
