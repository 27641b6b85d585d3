// Discovery on loopback only: networks and addresses are passed in, brokers are the test's
// own on 127.0.0.1, and no test asks this machine for its real subnets.
#include "app/robot/discovery.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "app/base/errors.h"
#include "app/base/mqtt.h"
#include "app/base/protocol.h"
#include "tests/fakes/chatter.h"
#include "tests/fakes/fake_robot.h"
#include "tests/fakes/mosquitto_broker.h"

namespace corvale::discovery {
namespace {

using Texts = std::vector<std::string>;
using testing::Chatter;

TEST(DiscoveryNetworkTest, NetworksParseAndListTheirHosts) {
  Network home = Network::parse("192.168.1.77/24");
  // The host part of the address is dropped, so any address within the network names it.
  EXPECT_EQ(home.text(), "192.168.1.0/24");
  Texts hosts = home.hosts();
  // Of the 256 addresses in a /24, the first and last are the network and broadcast addresses and
  // are left out.
  ASSERT_EQ(hosts.size(), 254u);
  EXPECT_EQ(hosts.front(), "192.168.1.1");
  EXPECT_EQ(hosts.back(), "192.168.1.254");
  // An address without a prefix stands for itself alone.
  EXPECT_EQ(Network::parse("127.0.0.1").hosts(), Texts{"127.0.0.1"});
  EXPECT_EQ(Network::parse("10.0.0.5/30").hosts(), (Texts{"10.0.0.5", "10.0.0.6"}));
  EXPECT_EQ(Network::parse("10.0.0.0/31").hosts(), (Texts{"10.0.0.0", "10.0.0.1"}));
  for (const char* bad : {"300.1.1.1/24", "1.2.3.4/33", "1.2.3.4/", "x", "1.2.3.4/-1", ""}) {
    EXPECT_THROW(Network::parse(bad), ValueError) << bad;
  }
  // The notation is valid, but a /8 holds over 16 million addresses, and the scan refuses it
  // instead of starting.
  EXPECT_THROW(scan_for_brokers({"10.0.0.0/8"}), ValueError);
}

TEST(DiscoveryNetworkTest, CandidateSubnetsOfInjectedAddresses) {
  struct Case {
    Texts addresses;
    int prefix;
    Texts subnets;
  };
  // Loopback, link-local and the 172.17, 172.18 and 172.20 addresses yield nothing, while 172.16
  // and 172.21 are kept. Subnets come in the order first met, not sorted, each listed once, and
  // text that is no address is skipped.
  const std::vector<Case> cases = {
      {{"127.0.0.1", "172.17.0.1"}, 24, {}},
      {{"192.168.1.23", "192.168.1.23"}, 24, {"192.168.1.0/24"}},
      {{"192.168.1.23", "192.168.1.40"}, 24, {"192.168.1.0/24"}},
      {{"169.254.10.2", "172.18.3.4", "172.20.0.9"}, 24, {}},
      {{"172.21.0.5", "172.16.4.4"}, 24, {"172.21.0.0/24", "172.16.4.0/24"}},
      {{"junk", "10.1.2.3", "192.168.0.9"}, 24, {"10.1.2.0/24", "192.168.0.0/24"}},
      {{"10.1.2.3"}, 16, {"10.1.0.0/16"}},
      {{}, 24, {}},
  };
  for (const Case& c : cases) EXPECT_EQ(candidate_subnets(c.prefix, c.addresses), c.subnets) << c.addresses.size();
  // An IPv4 prefix cannot exceed 32, so this one is an error and not an empty answer.
  EXPECT_THROW(candidate_subnets(40, {"10.0.0.1"}), ValueError);
}

TEST(DiscoveryScanTest, ALoopbackScanFindsTheOpenPortAndReportsProgress) {
  testing::MosquittoBroker broker;
  std::mutex mutex;
  std::vector<std::pair<int, int>> calls;
  ScanResult scan = scan_for_brokers({"127.0.0.0/24"}, {broker.port()}, 0.4, [&](int done, int total) {
    // The lock keeps the list whole should progress be reported from a thread other than this one.
    std::lock_guard lock(mutex);
    calls.emplace_back(done, total);
  });
  EXPECT_EQ(scan.tried, 254);
  EXPECT_EQ(scan.open, (std::vector<Candidate>{{"127.0.0.1", broker.port()}}));
  std::vector<std::pair<int, int>> expected;
  // Progress comes after every 16 addresses. 254 is 15 times 16 and 14 over, so there are 15 full
  // steps up to 240 and a last call at the total.
  for (int done = 16; done <= 240; done += 16) expected.emplace_back(done, 254);
  expected.emplace_back(254, 254);
  EXPECT_EQ(calls, expected);
}

// GoogleTest builds the fixture anew for each test, so every test has a broker of its own and
// hears no messages left by another.
class IdentifyTest : public ::testing::Test {
 protected:
  testing::MosquittoBroker broker;
};

TEST_F(IdentifyTest, TheSerialComesFromTheSecondSegmentOfAnyRobotTopic) {
  // The topic is one sent by an app, not by the robot, and it still gives the serial away.
  Chatter app(broker.port(), "snowbot/SIMULATED0001/app/get_map", Json::object());
  std::optional<FoundRobot> robot = identify("127.0.0.1", broker.port(), 1.5);
  ASSERT_TRUE(robot);
  EXPECT_EQ(robot->serial, "SIMULATED0001");
  EXPECT_EQ(robot->topics_seen, Texts{"snowbot/SIMULATED0001/app/get_map"});
  EXPECT_FALSE(robot->firmware);
  EXPECT_EQ(robot->text(), "SIMULATED0001 at 127.0.0.1:" + std::to_string(broker.port()));
}

TEST_F(IdentifyTest, AFirmwareOnALaterMessageIsWaitedFor) {
  Chatter status(broker.port(), "snowbot/R1/device/DeviceMSG", {{"BatteryMSG", {{"capacity", 50}}}},
                 {{"version", "3.9.12"}}, 10);
  std::optional<FoundRobot> robot = identify("127.0.0.1", broker.port(), 1.5);
  ASSERT_TRUE(robot);
  EXPECT_EQ(robot->firmware, "3.9.12");
  // The topic was heard more than once before a version came, yet it is listed once.
  EXPECT_EQ(robot->topics_seen, Texts{"snowbot/R1/device/DeviceMSG"});
  EXPECT_EQ(robot->text(), "R1 at 127.0.0.1:" + std::to_string(broker.port()) + " firmware 3.9.12");
}

TEST_F(IdentifyTest, TheBodyFirmwareServesWhenThereIsNoVersion) {
  // The version sits inside a nested part here, and there is none beside it at the top level.
  Chatter status(broker.port(), "snowbot/R2/device/heart_beat", {{"BodyVersionMsg", {{"body_fw_version", "3.8.2"}}}});
  std::optional<FoundRobot> robot = identify("127.0.0.1", broker.port(), 1.0);
  ASSERT_TRUE(robot);
  EXPECT_EQ(robot->firmware, "3.8.2");
}

TEST_F(IdentifyTest, ABrokerWithoutRobotTrafficOrNoBrokerAtAllIsNoRobot) {
  Chatter home(broker.port(), "homeassistant/sensor/porch/state", {{"on", true}});
  EXPECT_FALSE(identify("127.0.0.1", broker.port(), 0.3));
  broker.stop();
  // A broker that cannot be reached gives the same empty answer as one without a robot; no error
  // escapes.
  EXPECT_FALSE(identify("127.0.0.1", broker.port(), 0.3));
}

testing::FakeRobotOptions robot_options(int port, std::string serial, std::string firmware) {
  testing::FakeRobotOptions options;
  options.port = port;
  options.serial = std::move(serial);
  options.firmware = std::move(firmware);
  return options;
}

TEST(EnrichTest, TheFirmwareIsAskedForAndAMissingAnswerLeavesItUnknown) {
  testing::MosquittoBroker broker;
  testing::FakeRobot robot(robot_options(broker.port(), "R3", "3.9.51"));
  robot.start();
  FoundRobot found{"127.0.0.1", broker.port(), "R3", std::nullopt, {}};
  EXPECT_EQ(enrich(found, 5.0).firmware, "3.9.51");
  robot.set_asleep(true);
  // A robot that does not answer in time is still returned, only without firmware. This also
  // relies on the first call having left `found` unchanged, as a version stored there would show
  // up now.
  EXPECT_FALSE(enrich(found, 0.3).firmware);
}

TEST(DiscoverTest, RobotsFirstAndSilentBrokersApart) {
  testing::MosquittoBroker robots_broker;
  testing::MosquittoBroker quiet_broker;
  testing::FakeRobot robot(robot_options(robots_broker.port(), "SIMULATED0001", "3.9.40"));
  robot.start();
  robot.stream("DeviceMSG", {{"BatteryMSG", {{"capacity", 60}}}}, 20);  // the lean push: no version

  DiscoverOptions discover_options;
  discover_options.networks = Texts{"127.0.0.1"};
  // The quiet broker is put first, so the split below comes from what was heard and not from the
  // order of the ports.
  discover_options.ports = {quiet_broker.port(), robots_broker.port()};
  // Long enough for a loaded machine to connect and hear a push; the robot's broker ends it early.
  discover_options.listen_timeout = 2.0;
  discover_options.enrich_timeout = 5.0;
  DiscoveryResult result = discover(discover_options);
  robot.stop_streams();

  ASSERT_EQ(result.robots.size(), 1u);
  EXPECT_TRUE(result.found());
  EXPECT_EQ(result.robots[0].serial, "SIMULATED0001");
  EXPECT_EQ(result.robots[0].firmware, "3.9.40");  // from the question, not the push
  EXPECT_EQ(result.silent_brokers, (std::vector<Candidate>{{"127.0.0.1", quiet_broker.port()}}));
  // Ports are counted, not machines: one address tried on two ports makes 2.
  EXPECT_EQ(result.scanned, 2);
  EXPECT_EQ(result.subnets, Texts{"127.0.0.1/32"});
  EXPECT_GT(result.seconds, 0);
}

}  // namespace
}  // namespace corvale::discovery
