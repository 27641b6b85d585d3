// The service's Home Assistant side: which robot the bridge reports, and when the LAN
// advertisement runs (a fake publisher stands in for avahi).
#include "app/service/home_bridge.h"

#include <gtest/gtest.h>

#include "app/store/storage.h"
#include "tests/fakes/log_capture.h"
#include "tests/fakes/temp_dir.h"

namespace corvale::home_bridge {
namespace {

TEST(HomeBridgeTest, TheFirstSerialAndTheFirstNameOfTheActiveRobots) {
  struct Case {
    std::vector<config::Robot> robots;
    std::string serial;
    std::string name;
  };
  const std::vector<Case> cases = {
      {{}, "", "Yarbo"},
      {{{.host = "a", .serial = "", .name = "Front"}, {.host = "b", .serial = "SN2", .name = ""}}, "SN2", "Front"},
      {{{.host = "a", .serial = "SN1", .name = "Back", .enabled = false}, {.host = "b", .serial = "SN2"}},
       "SN2",
       "Yarbo"},
  };
  for (const Case& c : cases) {
    config::Settings settings;
    settings.robots = c.robots;
    EXPECT_EQ(bridged_robot(settings), std::make_pair(c.serial, c.name)) << c.robots.size();
  }
}

struct FakePublisher final : ha_discovery::Publisher {
  explicit FakePublisher(int& published) : published_(published) {}
  void publish(const ha_discovery::Record&) override { ++published_; }
  void withdraw() override {}
  int& published_;
};

TEST(HomeBridgeTest, AdvertisesUnlessTheServiceIsKeptToThisComputer) {
  testing::LogCapture logs;
  testing::TempDir folder;
  storage::Storage store(folder.path() / "corvale.db");
  for (const std::string bind : {"127.0.0.1", "0.0.0.0"}) {
    config::Settings initial;
    initial.bind = bind;
    config::LiveSettings settings(initial);
    int published = 0;
    ha_discovery::AdvertiserOptions advertiser;
    advertiser.publisher = [&published] { return std::make_unique<FakePublisher>(published); };
    advertiser.probe_target = "127.0.0.1";
    HomeBridge bridge(system_clock(), advertiser);
    bridge.attach(settings, store, folder.path());
    bridge.advertise(8477, "1.0.12");
    EXPECT_EQ(published, bind == "0.0.0.0" ? 1 : 0) << bind;
    bridge.stop();
  }
  EXPECT_TRUE(logs.contains("serving on 127.0.0.1 only; not advertising on the network")) << logs.text();
}

TEST(HomeBridgeTest, TheBridgeNeedsTheStoreFirst) {
  HomeBridge bridge;
  EXPECT_THROW(bridge.start_bridge(), homeassistant::ServiceError);
}

}  // namespace
}  // namespace corvale::home_bridge
