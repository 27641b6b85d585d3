/*
 * Takes a real CloudFleet through sign-in, a repeated save, a password change and sign-out by
 * handing settings to gates::refresh_control_session, whose result tells whether the session
 * changed. While there is no session, asking the fleet for a robot throws a ControlError with the
 * sign-in text.
 */
#include "app/service/cloud_fleet.h"

#include <gtest/gtest.h>

namespace corvale::cloud_fleet {
namespace {

config::Settings account(std::string email, std::string password) {
  config::Settings settings;
  settings.yarbo_email = std::move(email);
  settings.yarbo_password = std::move(password);
  return settings;
}

// The real fleet under the account gate; no link connects, so nothing leaves the machine.
TEST(CloudFleet, OneSessionPerAccountAndTheFleetsRefusalAfterSignOut) {
  CloudFleet fleet;
  try {
    fleet.fleet().get("10.0.0.5", "SN1");
    // A get that returned would otherwise pass unnoticed, since the text is compared only in the
    // catch block.
    FAIL() << "no session yet";
  } catch (const control::ControlError& e) {
    EXPECT_EQ(std::string(e.what()), control::SIGN_IN_FIRST);
  }
  EXPECT_TRUE(gates::refresh_control_session(account("me@example.com", "one"), fleet));
  const auto first = fleet.fleet().session();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->username(), "me@example.com");
  EXPECT_FALSE(gates::refresh_control_session(account("me@example.com", "one"), fleet));
  EXPECT_EQ(fleet.fleet().session(), first) << "the same account keeps its session and links";
  EXPECT_TRUE(gates::refresh_control_session(account("me@example.com", "two"), fleet));
  EXPECT_NE(fleet.fleet().session(), first);
  EXPECT_EQ(fleet.fleet().session()->password(), "two");
  // An empty password means signed out even with the email still set, and dropping the session
  // counts as a change.
  EXPECT_TRUE(gates::refresh_control_session(account("me@example.com", ""), fleet));
  EXPECT_EQ(fleet.fleet().session(), nullptr);
  try {
    fleet.fleet().get("10.0.0.5", "SN1");
    FAIL() << "signed out";
  } catch (const control::ControlError& e) {
    EXPECT_EQ(std::string(e.what()), control::SIGN_IN_FIRST);
  }
}

}  // namespace
}  // namespace corvale::cloud_fleet
