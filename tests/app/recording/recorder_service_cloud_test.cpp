// The whole cloud recording road: a recorder service over the cloud transport signs in to
// the fake cloud, subscribes a robot that streams status and heartbeats once a second of
// the fake clock, asks it for a status snapshot, and writes a real recording in which every
// message the robot sent is stored or accounted for as thinned.
#include <memory>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "app/base/protocol.h"
#include "app/recording/recorder_service.h"
#include "app/store/sqlite.h"
#include "app/store/storage.h"
#include "app/transport/cloud.h"
#include "app/transport/messages.h"
#include "tests/app/transport/cloud_fixture.h"
#include "tests/fakes/temp_dir.h"
#include "tests/fakes/wait.h"

namespace corvale::recorder_service {
namespace {

using testing::eventually;

const std::string STREAMING = "SERIALC0003";
// Both streams publish once a second; the idle robot's messages are kept one per 30 s.
constexpr int SECONDS = 60;
constexpr int STREAMS = 2;
// The side threads (progress, data saver, snapshots) and the robot's two streams.
constexpr std::size_t SLEEPERS = 5;

class CloudRecordingTest : public testing::CloudRobotTest {
 protected:
  std::int64_t count(const std::string& sql) {
    sqlite::Connection peek(dir_.path() / "corvale.db", sqlite::OpenOptions{.create = false});
    return peek.scalar(sql).integer_or(-1);
  }

  testing::TempDir dir_;
};

TEST_F(CloudRecordingTest, RecordsWhatTheRobotSentLessWhatWasThinned) {
  testing::FakeRobot& robot = cloud_.add_robot(STREAMING, false, {}, clock_);
  storage::Storage store(dir_.path() / "corvale.db", {.flush_timer = false}, clock_);
  RecorderService service(
      store,
      [this] { return std::make_shared<transport::CloudTransport>(email(), password(), STREAMING, client_options()); },
      {.serial = STREAMING}, clock_);

  ASSERT_TRUE(service.start("through the cloud"));
  std::int64_t session = service.status()["sessionId"];
  // Signed in and subscribed, but the robot has not been heard yet.
  EXPECT_EQ(service.health().state, STATE_SEARCHING);
  // Stream only once the broker holds the subscriptions, so nothing is sent into the void.
  std::set<std::string> subscribed;
  for (const std::string& topic : transport::device_topics(STREAMING)) subscribed.insert(topic);
  subscribed.insert(protocol::device_topic(STREAMING, protocol::LEAF_DATA_FEEDBACK));
  ASSERT_TRUE(legacy_holds(subscribed));

  auto heard = [&] {
    Json status = service.status();
    return status["messages"].get<std::int64_t>() + status["skippedIdle"].get<std::int64_t>();
  };
  robot.stream("DeviceMSG", testing::FakeRobot::default_status("3.9.51"), 1.0);
  robot.stream("heart_beat", {{"working_state", 0}}, 1.0);
  for (int second = 0; second <= SECONDS; ++second) {
    if (second > 0) {
      ASSERT_TRUE(clock_.wait_for_sleepers(SLEEPERS));
      clock_.advance(1.0);
    }
    ASSERT_TRUE(eventually([&] { return heard() == STREAMS * (second + 1); })) << "second " << second;
  }
  // The snapshot 5 s after the start asked the robot for its full status.
  ASSERT_TRUE(eventually([&] { return service.snapshots_stored() == 1; }));
  EXPECT_EQ(service.health().state, STATE_RECORDING);
  EXPECT_TRUE(service.health().connected);
  robot.stop_streams();
  Json status = service.status();
  ASSERT_TRUE(service.stop());

  const std::int64_t sent = STREAMS * (SECONDS + 1);
  const std::int64_t thinned = status["skippedIdle"];
  // At 0, 30 and 60 s, per kind.
  EXPECT_EQ(status["byKind"], (Json{{"device_msg", 3}, {"heart_beat", 3}}));
  EXPECT_EQ(thinned, sent - 6);
  std::string of_session = " FROM samples WHERE session_id = " + std::to_string(session);
  EXPECT_EQ(count("SELECT COUNT(*)" + of_session), sent - thinned + 1);
  EXPECT_EQ(count("SELECT COUNT(*)" + of_session + " AND kind = 'heart_beat'"), 3);
  EXPECT_EQ(count("SELECT COUNT(*)" + of_session + " AND kind = 'device_msg' AND battery_capacity = 87"), 4);
  EXPECT_EQ(count("SELECT COUNT(*)" + of_session + " AND serial = '" + STREAMING + "'"), sent - thinned + 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM sessions WHERE id = " + std::to_string(session) +
                  " AND transport = 'cloud' AND serial = '" + STREAMING + "' AND ended_at IS NOT NULL"),
            1);
}

}  // namespace
}  // namespace corvale::recorder_service
