// The fake cloud with one robot on its legacy broker, for tests of what runs over the cloud
// client (the cloud transport, the control session, a recording through them): the clock the
// client runs on, the client's options for this cloud, and what the client's own broker
// sessions hold at the legacy broker.
#pragma once

#include <set>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "tests/fakes/fake_clock.h"
#include "tests/fakes/fake_robot_cloud.h"
#include "tests/fakes/wait.h"
#include "tests/vandrel/cloud_parts.h"
#include "vandrel/config.h"

namespace corvale::testing {

inline const std::string CLOUD_SN = "SERIALA0001";
// The names of the cloud client's network threads begin so (one per broker connection).
inline constexpr std::string_view CLOUD_NETWORK_THREADS = "cloud-";

class CloudRobotTest : public ::testing::Test {
 protected:
  CloudRobotTest() : robot_(cloud_.add_robot(CLOUD_SN, false)) {}

  vandrel::ClientOptions client_options() {
    return vandrel::testing::client_options(cloud_.api(), cloud_.ca_file(), clock_);
  }
  const std::string& email() { return cloud_.api().account().email; }
  const std::string& password() { return cloud_.api().account().password; }
  // Whether the cloud client's sessions at the legacy broker come to hold exactly `filters`
  // (the broker's log lags a little behind).
  bool legacy_holds(const std::set<std::string>& filters) {
    const std::string prefix(vandrel::config::DEFAULT_CLIENTID_PREFIX);
    return eventually([&] { return cloud_.legacy_broker().subscriptions(prefix) == filters; });
  }

  FakeClock clock_;  // outlives the cloud and every client on it
  FakeRobotCloud cloud_;
  FakeRobot& robot_;
};

}  // namespace corvale::testing
