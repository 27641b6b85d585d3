/*
 * Checks how a cloud recorder behaves with and without an account in the settings. The recorder
 * and the transport factory are both built from live settings before any sign-in data exists, so a
 * missing account shows up when they are used and not when they are made.
 */
#include "app/recording/cloud_recorders.h"

#include <gtest/gtest.h>

#include "tests/fakes/temp_dir.h"

namespace corvale::cloud_recorders {
namespace {

TEST(CloudRecorders, WithoutAnAccountAStartFailsAndSaysWhy) {
  testing::TempDir folder;
  config::LiveSettings settings(config::Settings{}, folder.path() / "config.json");
  storage::Storage store(folder.path() / "corvale.db");
  const config::Robot robot{.host = "10.0.0.5", .serial = "SN1"};
  auto recorder = make_recorder(settings, store, robot, system_clock());
  EXPECT_FALSE(recorder->start(std::string("test")));
  EXPECT_FALSE(recorder->running());
  EXPECT_EQ(recorder->last_error(), std::string(NO_ACCOUNT));
  EXPECT_FALSE(recorder->sign_in_refused()) << "no account is not a refusal";
  EXPECT_EQ(recorder->serial(), "SN1");
  EXPECT_EQ(recorder->health().state, "stopped");
  // The recorder was handed the store, so it is closed before the store is.
  recorder->close();
  store.close();
}

TEST(CloudRecorders, TheFactoryReadsTheAccountAtEachCall) {
  testing::TempDir folder;
  config::LiveSettings settings(config::Settings{}, folder.path() / "config.json");
  auto factory = transport_factory_for(settings, config::Robot{.host = "h", .serial = "SN1"});
  EXPECT_THROW(factory(), transport::TransportError);
  // The same factory object that just threw now works. It must look at the settings on each call,
  // or a new account would need a restart.
  settings.change([](config::Settings& s) {
    s.yarbo_email = "me@example.com";
    s.yarbo_password = "pw";
  });
  auto transport = factory();
  ASSERT_NE(transport, nullptr);
  EXPECT_EQ(transport->name(), "cloud");
}

}  // namespace
}  // namespace corvale::cloud_recorders
