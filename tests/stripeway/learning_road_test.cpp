// The learning road end to end: plan feedback recorded by the store (which keeps each route once
// and leaves references in the payloads), read back newest first with the stored routes, a zone
// constant learned from the fullest route and turned back into the stripe setting; and the
// master detector over the same recording's sample rows.
#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/base/protocol.h"
#include "stripeway/angles.h"
#include "stripeway/feedback_paths.h"
#include "stripeway/master_mows.h"
#include "stripeway/zone_constant.h"
#include "tests/app/store/storage_fixture.h"

namespace stripeway {
namespace {

constexpr std::string_view SERIAL = "SW-1";
constexpr double AXIS = 120.0;    // the stripes' axis angle on the ground
constexpr double SETTING = 40.0;  // the zone's stripe setting when the route was planned
constexpr std::int64_t ZONE = 3;  // the master zone
constexpr std::int64_t OTHER = 5;

// Back-and-forth stripes along AXIS: runs of 2 m steps, 1 m apart.
Json stripes(int runs, int steps_per_run) {
  double rad = AXIS * std::numbers::pi / 180.0;
  double ax = std::sin(rad), ay = std::cos(rad);   // along the stripe (x west, y north)
  double cx = std::cos(rad), cy = -std::sin(rad);  // across it
  Json route = Json::array();
  for (int r = 0; r < runs; ++r) {
    for (int i = 0; i <= steps_per_run; ++i) {
      double along = 2.0 * (r % 2 ? steps_per_run - i : i);
      route.push_back(Json{{"x", along * ax + r * cx}, {"y", along * ay + r * cy}});
    }
  }
  return route;
}

class LearningRoad : public corvale::testing::StoreTest {
 protected:
  // One plan-feedback message: the route still ahead (from point `from` on) of each zone, with
  // the robot working `zone` at `done` of 100 with `finished` square metres behind it.
  void record(double ts, std::int64_t zone, double done, double finished, const Json& route, std::size_t from) {
    Json ahead(Json::array());
    for (std::size_t i = from; i < route.size(); ++i) ahead.push_back(route[i]);
    Json data = {
        {"cleanAreaId", zone},
        {"actualCleanArea", done},
        {"totalCleanArea", 100.0},
        {"finishCleanArea", finished},
        {"cleanPathProgress",
         {{{"id", ZONE}, {"clean_times", 0}, {"path", ahead}}, {{"id", OTHER}, {"clean_times", 1}, {"path", route}}}}};
    store_->add(corvale::transport::Message(
                    corvale::protocol::device_topic(SERIAL, corvale::protocol::LEAF_PLAN_FEEDBACK), ts, data),
                session_);
  }

  void SetUp() override {
    store_ = open();
    session_ = store_->start_session("test", std::string(SERIAL));
  }

  std::unique_ptr<corvale::storage::Storage> store_;
  std::int64_t session_ = 0;
};

TEST_F(LearningRoad, PlannedStripesBecomeTheZonesConstantAndBack) {
  const Json route = stripes(6, 10);  // 6 runs of 20 m and 5 hops of 1 m: 125 m
  // The robot mows the master zone from start to end, resending the route ahead of it; twice
  // the same snapshot (stored once), then shorter ones; then it moves to another zone.
  double ts = 1'700'000'000.0;
  for (std::size_t k = 0; k < 40; ++k) {
    record(ts += 2.0, ZONE, k < 2 ? 5.0 : 5.0 + 2.4 * k, 4.0 * k, route, k < 2 ? 0 : k);
  }
  record(ts += 2.0, OTHER, 1.0, 0.0, route, 0);
  store_->flush();
  EXPECT_EQ(count("SELECT COUNT(*) FROM plan_paths"), 39);  // the whole route and 38 shorter ones

  // Newest first, as the service reads them.
  std::vector<std::string> payloads;
  for (const corvale::sqlite::Row& row :
       store_->query("SELECT r.payload FROM raw_messages r JOIN samples s ON s.id = r.sample_id "
                     "WHERE s.kind = 'plan_feedback' AND s.serial = ? ORDER BY s.ts DESC",
                     {std::string(SERIAL)})) {
    payloads.push_back(*row["payload"].text());
  }
  ASSERT_EQ(payloads.size(), 41u);
  int fetches = 0;
  FetchPath fetch = [&](const std::string& digest) -> std::optional<std::string> {
    ++fetches;
    corvale::sqlite::Rows rows = store_->query("SELECT payload FROM plan_paths WHERE hash = ?", {digest});
    if (rows.empty()) return std::nullopt;
    return rows[0]["payload"].text();
  };
  std::map<std::int64_t, Json> fullest = paths_from_feedback(payloads, fetch);
  ASSERT_EQ(fullest.size(), 1u);  // the other zone's entries were already being worked again
  EXPECT_EQ(fullest[ZONE], route);
  EXPECT_EQ(fetches, 39);  // each stored route once, however many payloads refer to it

  Established learned = establish(fullest[ZONE], SETTING);
  ASSERT_TRUE(learned.constant) << learned.meta.dump();
  EXPECT_NEAR(learned.meta["axis"].get<double>(), AXIS, 1e-9);
  EXPECT_NEAR(learned.meta["travel"].get<double>(), 125.0, 1e-9);
  EXPECT_GT(learned.meta["R"].get<double>(), 0.9);
  EXPECT_NEAR(*learned.constant, canon(AXIS - SETTING), 1e-9);

  // Stripes along AXIS have the clockwise bearing canon(-AXIS): asking for it gives back the
  // setting the route was planned with, and that setting lays the stripes along AXIS.
  double setting = route_for_measured(*learned.constant, canon(-AXIS));
  EXPECT_NEAR(setting, SETTING, 1e-9);
  EXPECT_NEAR(canon(setting + *learned.constant), AXIS, 1e-9);

  // The same recording's samples: the master zone's progress climbs 2.4 a row to the line (98.6
  // of 100), by when 156 m² were cut, against the 50 needed without the zone's size.
  corvale::sqlite::Rows samples = store_->query(
      "SELECT ts, plan_area_id, plan_area_done, plan_area_total, plan_area_finished FROM samples "
      "WHERE serial = ? ORDER BY ts",
      {std::string(SERIAL)});
  ASSERT_EQ(samples.size(), 41u);
  MasterMows mows = master_mows(samples, ZONE);
  EXPECT_EQ(mows.completions, (std::vector<double>{*samples[39]["ts"].real()}));
  EXPECT_FALSE(mows.state.on_master);  // the last row is on the other zone
  EXPECT_TRUE(mows.state.counted);
  EXPECT_EQ(mows.state.cut, 0.0);
  // A zone of 400 m² needs 200: neither the line nor leaving counts.
  EXPECT_TRUE(master_mows(samples, ZONE, {.area_size = 400.0}).completions.empty());
}

}  // namespace
}  // namespace stripeway
