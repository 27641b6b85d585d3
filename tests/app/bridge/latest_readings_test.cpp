// The kept snapshot against the plain queries on a small recording: equal at first, after new
// rows (older ones arriving late among them), after a purge and after forgetting a robot.
#include "app/bridge/latest_readings.h"

#include <gtest/gtest.h>

#include "app/store/storage.h"
#include "tests/fakes/fake_clock.h"
#include "tests/fakes/sample_writer.h"
#include "tests/fakes/temp_dir.h"

namespace corvale::homeassistant {
namespace {

// Store and writer open the same database file: rows go in through the writer, and both the plain
// queries and the kept snapshots read them through the store.
class LatestReadingsTest : public ::testing::Test {
 protected:
  LatestReadingsTest() : store_(folder_.path() / "corvale.db", {}, clock_), writer_(folder_.path() / "corvale.db") {
    session_ = writer_.start_session("SN1", std::nullopt, now() - 20 * 86400);
  }

  double now() const { return clock_.wall(); }
  // Ages are seconds before the fake clock's present, so a row added later in a test can still be
  // older than those already there.
  void add(double age, const std::string& serial, const testing::Columns& columns) {
    writer_.add(session_, now() - age, serial, columns);
  }
  // The kept answer equals the plain one, for one robot and for every robot.
  void expect_same(LatestReadings& one, LatestReadings& every, const std::string& when) {
    const Snapshot plain = latest_snapshot(store_, "SN1", clock_);
    const Snapshot kept = one.read();
    EXPECT_EQ(kept.latest, plain.latest) << when;
    EXPECT_EQ(kept.online, plain.online) << when;
    const Snapshot plain_all = latest_snapshot(store_, "", clock_);
    const Snapshot kept_all = every.read();
    EXPECT_EQ(kept_all.latest, plain_all.latest) << when << " (every robot)";
    EXPECT_EQ(kept_all.online, plain_all.online) << when << " (every robot)";
  }

  // Order matters: store_ is built from folder_ and clock_, so they come first, and the reverse
  // order of destruction closes both database users before the folder goes.
  testing::TempDir folder_;
  testing::FakeClock clock_;
  storage::Storage store_;
  testing::SampleWriter writer_;
  std::int64_t session_ = 0;
};

TEST_F(LatestReadingsTest, ASampleExactlyNinetySecondsOldIsOffline) {
  add(90, "SN1", {{"battery_capacity", 40.5}});
  LatestReadings readings(store_, "SN1", clock_);
  Snapshot snapshot = readings.read();
  EXPECT_FALSE(snapshot.online);
  EXPECT_EQ(snapshot.latest, Json({{"battery_capacity", 40.5}}));
  // Half a second inside the window, and without a battery value: the snapshot must turn online
  // and still keep the 40.5 from the older row.
  add(89.5, "SN1", {{"rtk_status", 4}});
  snapshot = readings.read();
  EXPECT_TRUE(snapshot.online) << "a newer sample, read from the added rows";
  EXPECT_EQ(snapshot.latest, Json({{"battery_capacity", 40.5}, {"rtk_status", 4}}));
}

TEST_F(LatestReadingsTest, StaysEqualToThePlainQueries) {
  add(10 * 86400, "SN1", {{"error_code", 7}, {"battery_capacity", 90}});  // the only error_code
  add(5 * 86400, "SN2", {{"recharge_state", 1}});
  add(3000, "SN1", {{"battery_capacity", 80}, {"rtk_status", 5}});
  add(2000, "SN2", {{"battery_capacity", 20}});
  // Both readers live to the end of the test, so each later comparison covers a change on top of
  // kept values and not a first load.
  LatestReadings one(store_, "SN1", clock_);
  LatestReadings every(store_, "", clock_);
  expect_same(one, every, "first read");

  add(60, "SN1", {{"battery_capacity", 79}, {"charge_state", 2}});
  add(2500, "SN1", {{"battery_capacity", 11}, {"working_state", 1}});  // late, older than the newest
  add(30, "SN2", {{"hb_working_state", 1}, {"abnormal_error_code", 3}});
  expect_same(one, every, "after new rows");
  EXPECT_EQ(one.read().latest["battery_capacity"], 79) << "a late older row does not win";
  EXPECT_EQ(one.read().latest["working_state"], 1) << "but fills a column that had no value";

  // The newest SN1 row goes from 60 to 160 seconds old and the newest SN2 row from 30 to 130, so
  // online must change although no row was added.
  clock_.advance(100);
  expect_same(one, every, "nothing new, time passed");

  store_.purge(7.0);  // the only error_code and recharge_state go
  expect_same(one, every, "after a purge");
  EXPECT_FALSE(one.read().latest.contains("error_code"));

  // No read happens between these two changes, so the reader has to drop the forgotten robot's
  // values even though a new row has arrived as well.
  store_.forget_robot("SN2");
  add(5, "SN1", {{"recharging_status", 2}});
  expect_same(one, every, "after forgetting a robot and a new row");
}

}  // namespace
}  // namespace corvale::homeassistant
