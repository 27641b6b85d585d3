// Recordings made inside a test: a store over a fresh folder on a fake clock, robot
// messages of each kind, and a plain connection for looking at the file directly.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "app/base/protocol.h"
#include "app/store/sqlite.h"
#include "app/store/storage.h"
#include "app/transport/messages.h"
#include "tests/fakes/fake_clock.h"
#include "tests/fakes/temp_dir.h"

namespace corvale::testing {

inline constexpr const char* kRoverGga =
    "$GNGGA,114955.00,4512.5000,N,09023.4500,W,4,24,0.6,262.55,M,-33.1,M,1.0,0001*6A";

// A status message of `serial` (absent: a topic that names no robot).
inline transport::Message status_message(const storage::Serial& serial, double ts, bool positioned = false,
                                         std::shared_ptr<const std::string> raw = nullptr) {
  Json data = {{"BatteryMSG", {{"capacity", 80}}}, {"StateMSG", {{"working_state", 1}}}};
  if (positioned) data["rtk_base_data"] = {{"rover", {{"gngga", kRoverGga}}}};
  std::string topic = serial ? protocol::device_topic(*serial, protocol::LEAF_DEVICE_MSG) : "local/status";
  return transport::Message(topic, ts, std::move(data), std::move(raw));
}

inline transport::Message heartbeat_message(std::string_view serial, double ts) {
  return transport::Message(protocol::device_topic(serial, protocol::LEAF_HEART_BEAT), ts, Json{{"working_state", 0}});
}

// A plan message whose one progress entry carries `route` under `path`.
inline transport::Message plan_message(std::string_view serial, double ts, const Json& route, int index = 0) {
  Json entry = {{"areaId", 3}, {"index", index}, {"path", route}};
  Json data = {{"state", 1}, {"cleanPathProgress", Json::array({entry})}};
  return transport::Message(protocol::device_topic(serial, protocol::LEAF_PLAN_FEEDBACK), ts, std::move(data));
}

inline Json sample_route(int points = 3) {
  Json route = Json::array();
  for (int i = 0; i < points; ++i) route.push_back(Json{{"x", i * 0.5}, {"y", -i * 1.25}});
  return route;
}

// A store on a fake clock in a fresh folder; the flush timer is off unless a test asks.
class StoreTest : public ::testing::Test {
 protected:
  std::filesystem::path db_path() const { return dir_.path() / "corvale.db"; }

  std::unique_ptr<storage::Storage> open(storage::StorageOptions options = {.flush_timer = false}) {
    return std::make_unique<storage::Storage>(db_path(), std::move(options), clock_);
  }

  // A connection of the test's own, beside the store's.
  sqlite::Connection peek() const { return sqlite::Connection(db_path(), sqlite::OpenOptions{.create = false}); }

  std::int64_t count(std::string_view sql) const { return peek().scalar(sql).integer_or(-1); }

  TempDir dir_;
  FakeClock clock_;
};

}  // namespace corvale::testing
