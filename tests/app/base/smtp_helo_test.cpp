/*
 * Checks which host name the mail client announces, given a configured name, the sender address,
 * the short host name and the full one.
 */
#include <gtest/gtest.h>

#include "app/base/smtp_client.h"

namespace corvale::smtp_client {
namespace {

TEST(SmtpHelo, ConfiguredElseARealQualifiedNameElseHostUnderTheSendersDomain) {
  EXPECT_EQ(helo_name("  mail.example.org ", "a@b.c", "box", "box.lan.example"), "mail.example.org");
  EXPECT_EQ(helo_name("", "me@example.net", "box", "box.home.example"), "box.home.example");
  EXPECT_EQ(helo_name("", "me@example.net", "box", "box"), "box.example.net");
  EXPECT_EQ(helo_name("", "no-at-sign", "box", "box"), "box");
  // A localhost or .local name does not qualify, so the host's first label joins the sender's
  // domain.
  EXPECT_EQ(helo_name("", "me@example.net", "box.lan", "localhost.localdomain"), "box.example.net");
  EXPECT_EQ(helo_name("", "me@example.net", "pi", "pi.local"), "pi.example.net");
  EXPECT_EQ(helo_name("", "", "", ""), "corvale");
  EXPECT_EQ(helo_name("", "", "box", "127.0.1.1"), "box");  // a loopback literal is never announced
}

}  // namespace
}  // namespace corvale::smtp_client
