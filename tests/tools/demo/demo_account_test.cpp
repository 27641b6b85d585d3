// The demo account written into a data folder's settings: the account and its robot are
// set, everything else the owner had stays, a second writing adds no second robot, and a
// file that cannot be read is left alone.
#include "tools/demo/demo_account.h"

#include <fstream>

#include <gtest/gtest.h>

#include "app/base/errors.h"
#include "app/settings/config_file.h"
#include "tests/fakes/temp_dir.h"

namespace corvale::demo {
namespace {

TEST(DemoAccount, IsWrittenBesideWhatTheSettingsHeld) {
  testing::TempDir folder;
  std::ofstream(folder.path() / "config.json")
      << R"({"licence_accepted": true, "port": 9100, "robots": [{"host": "10.0.0.5", "serial": "OTHER1"}]})";
  write_sign_in(folder.path(), "SIMULATED0001");
  write_sign_in(folder.path(), "SIMULATED0001");
  const config::Settings settings = config::load(folder.path() / "config.json");
  EXPECT_EQ(settings.yarbo_email, DEMO_EMAIL);
  EXPECT_EQ(settings.yarbo_password, DEMO_PASSWORD);
  ASSERT_EQ(settings.robots.size(), 2u);
  EXPECT_EQ(settings.robots[0].serial, "OTHER1");
  EXPECT_EQ(settings.robots[1].serial, "SIMULATED0001");
  EXPECT_EQ(settings.robots[1].host, "");
  EXPECT_TRUE(settings.licence_accepted);
  EXPECT_EQ(settings.port, 9100);
  // The demo never calls the vendor.
  EXPECT_FALSE(settings.telemetry);
  EXPECT_FALSE(settings.trusted_https);
}

TEST(DemoAccount, AFreshFolderGetsTheAccountAndNothingAccepted) {
  testing::TempDir folder;
  write_sign_in(folder.path() / "data", "SIMULATED0001");
  const config::Settings settings = config::load(folder.path() / "data" / "config.json");
  EXPECT_EQ(settings.yarbo_email, DEMO_EMAIL);
  ASSERT_EQ(settings.robots.size(), 1u);
  EXPECT_FALSE(settings.licence_accepted) << "the agreement is the owner's to accept";
}

TEST(DemoAccount, AnUnreadableSettingsFileIsLeftAlone) {
  testing::TempDir folder;
  const std::string broken = R"({"port": 9100,)";
  std::ofstream(folder.path() / "config.json") << broken;
  EXPECT_THROW(write_sign_in(folder.path(), "SIMULATED0001"), ValueError);
  std::ifstream in(folder.path() / "config.json");
  EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), {}), broken);
}

}  // namespace
}  // namespace corvale::demo
