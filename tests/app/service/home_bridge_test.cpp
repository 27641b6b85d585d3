// The service's Home Assistant side: which robot the bridge reports, when the LAN
// advertisement runs (a fake publisher stands in for avahi), and how the bridge follows the
// settings, against Debian's mosquitto on free loopback ports.
#include "app/service/home_bridge.h"

#include <gtest/gtest.h>

#include "app/host/serving.h"
#include "app/store/storage.h"
#include "tests/fakes/log_capture.h"
#include "tests/fakes/loopback_port.h"
#include "tests/fakes/mosquitto_broker.h"
#include "tests/fakes/temp_dir.h"
#include "tests/fakes/wait.h"

namespace corvale::home_bridge {
namespace {

// The serial and the name are searched separately, so they can come from different robots: in the
// second case "SN2" is the second robot's and "Front" the first one's. A disabled robot gives
// neither, and with no name found the bridge reports "Yarbo".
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

// Counts publications in an int that belongs to the test, because the advertiser takes ownership
// of the publisher it asks for. That int has to outlive the bridge, so the test declares it first.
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
  // The settings, the counter and the bridge are new for both addresses, so a publication in one
  // round cannot be counted in the other.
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

// Without attach there is no store or settings to follow, and the call throws instead of returning
// false as it does for a bridge that is switched off.
TEST(HomeBridgeTest, TheBridgeNeedsTheStoreFirst) {
  HomeBridge bridge;
  EXPECT_THROW(bridge.follow_settings(), homeassistant::ServiceError);
}

// A bridge attached to its own store and settings, with Home Assistant switched on but nothing
// started: the broker comes up at the test's first follow_settings. The port is picked for each
// fixture, so a broker already running on the machine does not collide with it.
struct Following {
  Following() {
    config::Settings initial;
    initial.bind = "127.0.0.1";
    initial.ha_enabled = true;
    initial.ha_port = testing::free_loopback_port();
    settings = std::make_unique<config::LiveSettings>(initial, folder.path() / "config.json");
    homeassistant::ServiceOptions options;
    options.probe_target = "127.0.0.1";
    bridge = std::make_unique<HomeBridge>(system_clock(), ha_discovery::AdvertiserOptions{}, options);
    bridge->attach(*settings, store, folder.path());
  }
  // Polls, because the broker may answer only some time after follow_settings has returned.
  bool reachable() const {
    return testing::eventually([&] { return bridge->state().broker_reachable; });
  }

  // The order of the members matters. The folder comes first because the store opens its file
  // there, and the bridge last so that it is destroyed while the store and the settings it was
  // attached to still exist.
  testing::TempDir folder;
  storage::Storage store{folder.path() / "corvale.db"};
  std::unique_ptr<config::LiveSettings> settings;
  std::unique_ptr<HomeBridge> bridge;
};

TEST(HomeBridgeTest, ANewBrokerPortStartsTheBridgeAgainAndOtherSavesLeaveItRunning) {
  Following f;
  ASSERT_TRUE(f.bridge->follow_settings());
  ASSERT_TRUE(f.reachable());
  // The broker answers before the bridge's first publish is through.
  ASSERT_TRUE(testing::eventually([&] { return f.bridge->state().last_publish.has_value(); }));
  // The time of the last publish serves as the mark of this run: if the units save below started
  // the bridge again, the state would no longer carry the same value.
  const auto first = f.bridge->state().last_publish;
  f.settings->change([](config::Settings& s) { s.units = "metric"; });
  EXPECT_TRUE(f.bridge->follow_settings());
  EXPECT_TRUE(f.bridge->state().broker_reachable) << "not started again for another setting";
  EXPECT_EQ(f.bridge->state().last_publish, first);

  // The old port is read before the change overwrites it. Checking both ports afterwards shows
  // that the broker moved, and did not merely open a second listener.
  const int old = static_cast<int>(f.settings->copy().ha_port);
  const int moved = testing::free_loopback_port();
  f.settings->change([moved](config::Settings& s) { s.ha_port = moved; });
  ASSERT_TRUE(f.bridge->follow_settings());
  EXPECT_TRUE(f.reachable());
  EXPECT_TRUE(serving::port_is_free("127.0.0.1", old)) << "the broker left the old port";
  EXPECT_FALSE(serving::port_is_free("127.0.0.1", moved));
}

TEST(HomeBridgeTest, AStartThatFailedIsKeptForTheStateAndTheNextSaveTriesAgain) {
  testing::LogCapture logs;
  Following f;
  testing::MosquittoBroker holder;  // holds a loopback port the embedded broker then wants
  f.settings->change([&holder](config::Settings& s) { s.ha_port = holder.port(); });
  // False means that no bridge is running, whether the start failed, as here, or the bridge is
  // switched off, as at the end of this test. The state tells the two apart through last_error and
  // port_taken.
  EXPECT_FALSE(f.bridge->follow_settings());
  services::BridgeState state = f.bridge->state();
  EXPECT_FALSE(state.running);
  ASSERT_TRUE(state.last_error);
  EXPECT_NE(state.last_error->find("Address already in use"), std::string::npos) << *state.last_error;
  EXPECT_TRUE(state.port_taken);
  EXPECT_TRUE(logs.contains("Home Assistant bridge failed to start")) << logs.text();
  EXPECT_TRUE(logs.contains("Port " + std::to_string(holder.port()) +
                            " is taken by another program, which is left running: it may be the MQTT broker your "
                            "Home Assistant already uses. To use it, choose \"A broker I already run\""))
      << logs.text();

  // The settings stay as they were, so the next call succeeds only if a failed start is tried
  // again without any difference in the port.
  holder.stop();
  EXPECT_TRUE(f.bridge->follow_settings());
  EXPECT_TRUE(f.reachable());
  EXPECT_FALSE(f.bridge->state().last_error) << "a start that holds clears it";
  EXPECT_FALSE(f.bridge->state().port_taken);
  f.settings->change([](config::Settings& s) { s.ha_enabled = false; });
  EXPECT_FALSE(f.bridge->follow_settings());
  EXPECT_FALSE(f.bridge->state().running);
}

}  // namespace
}  // namespace corvale::home_bridge
