/*
 * These tests run the insight routes through the real request handler, over samples that each test
 * writes into its own recording. Slow panels answer at once with a warming reply or an older copy
 * while a background computation runs, so a test usually asks, waits for settled(), then asks
 * again. A barrier can hold those computations at their start, which makes it possible to send a
 * second request while the first is certainly unfinished. The recording, the fake clock and the
 * panel caches are shared by the fixture, and a cached answer does not see rows added later.
 */
#include "app/routes/insight_routes.h"

#include <atomic>
#include <condition_variable>
#include <ctime>
#include <fstream>
#include <mutex>

#include <gtest/gtest.h>

#include "app/base/json_text.h"
#include "tests/app/mapping/mapping_fixture.h"
#include "tests/fakes/owner_settings.h"
#include "tests/fakes/site_fixture.h"
#include "tests/fakes/wait.h"

namespace corvale::insight_routes {
namespace {

using namespace corvale::testing;

// Holds each background computation at its start until the test lets it go.
class Barrier {
 public:
  // Counts the arrival before blocking, so a test can see that a computation has started while it
  // is still held. Waiting releases the mutex, which lets arrived() and open() get in. Once
  // opened, the barrier stays open and later arrivals pass straight through.
  void arrive(std::string_view panel) {
    std::unique_lock lock(mutex_);
    ++arrived_[std::string(panel)];
    changed_.notify_all();
    changed_.wait(lock, [this] { return open_; });
  }
  void open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }
  // Looking up a panel that has not arrived yet gives 0. The count is of starts, so after
  // everything has settled it tells how many computations ran in total.
  int arrived(const std::string& panel) {
    std::lock_guard lock(mutex_);
    return arrived_[panel];
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::map<std::string, int> arrived_;
  bool open_ = false;
};

// The insight routes through the real handler over a recording of the test's own.
class InsightRoutesTest : public MapTest {
 protected:
  void SetUp() override {
    MapTest::SetUp();
    web_ = std::make_unique<SiteFixture>(owner_settings({{.host = "192.168.1.40", .serial = "SN1"}}));
    web_->serials = {"SN1"};
    std::filesystem::path dir = data_dir();
    panels_ = std::make_unique<panel_cache::PanelCaches>([dir] { return dir; }, db_path().string(), clock_);
    pipeline_ = new_pipeline();
    // Built last, because it is handed the store, caches, settings, clock and pipeline made above.
    // The final callback runs at the start of a background computation and stops there only when
    // hold_ is set.
    routes_ = std::make_unique<InsightRoutes>(Context{
        *store_, *panels_, web_->settings, clock_, *pipeline_,
        [this](const std::string& core) { return view(core.empty() ? storage::Serial() : storage::Serial(core)); },
        db_path(), nullptr,
        [this](std::string_view panel, const std::string&) {
          if (hold_) barrier_.arrive(panel);
        }});
    routes_->register_routes(web_->site.routes);
  }
  void TearDown() override {
    // The barrier opens first so that no computation stays blocked if a test ended early. The
    // routes are then dropped here, not left to the destructor, because members are destroyed in
    // reverse order and barrier_ would go before routes_.
    barrier_.open();
    routes_.reset();
  }

  // A charge and a discharge of SN1 over the last hours, one row every 10 s.
  void record_battery() {
    const std::int64_t session = writer_->start_session("SN1");
    const double start = clock_.wall() - 4 * 3600;
    writer_->begin();
    // 1440 rows at 10 s make 4 hours. The first 360 charge from 60 to about 99.9 %, and the
    // remaining 1080 fall by 0.05 each from 100 to 100 - 1079 * 0.05 = 46.05 %. The last row is 10
    // s old, which makes 46.05 the live charge the tests expect.
    for (int i = 0; i < 1440; ++i) {
      const bool charging = i < 360;
      const double pct = charging ? 60 + i / 9.0 : 100 - (i - 360) * 0.05;
      writer_->add(session, start + i * 10, "SN1",
                   {{"battery_capacity", pct},
                    {"recharge_state", charging ? 2 : 0},
                    {"battery_voltage", charging ? 41000 + i * 3 : 40000},
                    {"charge_current", charging ? 1000 : 0},
                    {"blade_mid_rpm", charging ? 0 : 3000},
                    {"cell_temp_1", 24.0},
                    {"cell_temp_2", 25.0}});
    }
    writer_->commit();
  }

  // For tests that look at fields. Where the status or the exact text of the body matters, they
  // call web_->get directly.
  Json get(const std::string& target) { return json_text::parse(web_->get(target).body); }
  // Waits until no background computation is left. While hold_ is set the barrier must be opened
  // first, or the count cannot reach zero.
  bool settled() {
    return eventually([this] { return routes_->running() == 0; });
  }

  std::unique_ptr<SiteFixture> web_;
  std::unique_ptr<mapping::Pipeline> pipeline_;
  std::unique_ptr<panel_cache::PanelCaches> panels_;
  std::unique_ptr<InsightRoutes> routes_;
  Barrier barrier_;
  // Atomic because the test thread sets it while computation threads may read it.
  std::atomic<bool> hold_{false};
};

TEST_F(InsightRoutesTest, BatteryAnswersWarmingWithTheLiveChargeThenThePanel) {
  record_battery();
  Json warming = get("/api/battery?robot=SN1");
  EXPECT_EQ(warming["warming"], true);
  EXPECT_DOUBLE_EQ(warming["capacityNow"].get<double>(), 100 - 1079 * 0.05);
  EXPECT_EQ(warming["charging"], false);
  ASSERT_TRUE(settled());

  Json panel = get("/api/battery?robot=SN1");
  EXPECT_FALSE(panel.contains("warming"));
  std::vector<std::string> keys;
  for (const auto& [key, value] : panel.items()) keys.push_back(key);
  // The list is compared in order, so moving a field in the answer fails the test just as dropping
  // one does.
  EXPECT_EQ(keys, (std::vector<std::string>{"series", "cells", "health", "capacityNow", "charging", "trueCharge",
                                            "minutesToFull", "physicallyFull", "cycles", "spread", "hottest", "voltage",
                                            "current", "warning", "runtime"}));
  EXPECT_EQ(panel["series"].size(), 601u);
  EXPECT_EQ(panel["cells"].size(), 2u);
  // The two cells are recorded at 24 and 25 degrees, a spread of 1, and the hottest is reported by
  // its number counted from one.
  EXPECT_EQ(panel["spread"], 1.0);
  EXPECT_EQ(panel["hottest"], 2);
  EXPECT_EQ(panel["trueCharge"], nullptr);  // not charging now
  const Json& runtime = panel["runtime"];
  EXPECT_EQ(runtime["runs"], 1);
  EXPECT_EQ(runtime["measured"], 1);
  // 54 % over 3 h of cutting, less the last 10 s step of the run.
  EXPECT_EQ(runtime["pctPerCuttingHour"], 18.0);
  ASSERT_EQ(runtime["recent"].size(), 1u);
  EXPECT_EQ(runtime["recent"][0]["area"], nullptr);
  EXPECT_EQ(runtime["byArea"].dump(), R"({"areas":[],"tooThin":0})");
  EXPECT_EQ(runtime["chargeVerdict"]["state"], "unknown");
  // A finished computation also leaves a copy on disk, the same kind of file that the old copy
  // test writes by hand.
  EXPECT_TRUE(std::filesystem::exists(panels_->battery.copy_path("SN1")));
}

TEST_F(InsightRoutesTest, WithoutARecentChargeTheWarmingAnswerIsBare) {
  // With no samples there is no live charge to add, so the reply holds the warming flag alone.
  EXPECT_EQ(web_->get("/api/battery").body, "{\"warming\": true}");
  EXPECT_TRUE(settled());
}

TEST_F(InsightRoutesTest, AnOldDiskCopyIsServedAtOnceWithTheLiveChargeAndRefreshedOnce) {
  record_battery();
  const std::filesystem::path copy = panels_->battery.copy_path("SN1");
  std::filesystem::create_directories(copy.parent_path());
  // The copy's format is a timestamp on the first line and the panel's JSON after it. This one is
  // three days old, with cycles 4 to make it recognisable and a charge of 12 % that must not be
  // shown as current.
  std::ofstream(copy) << num_text::real_to_text(clock_.wall() - 3 * 86400) << "\n"
                      << R"({"series": [], "capacityNow": 12.0, "charging": true, "cycles": 4})";
  hold_ = true;
  Json first = get("/api/battery?robot=SN1");
  EXPECT_EQ(first["cycles"], 4);
  // The live values replace those in the stale copy: 46.05 % and not charging, while cycles still
  // comes from the file.
  EXPECT_DOUBLE_EQ(first["capacityNow"].get<double>(), 100 - 1079 * 0.05);
  EXPECT_EQ(first["charging"], false);
  // Waiting for the arrival guarantees that the second request comes while the first refresh is
  // held. If that request started a refresh of its own, the count would be 2 after settling.
  ASSERT_TRUE(eventually([this] { return barrier_.arrived("battery") == 1; }));
  Json second = get("/api/battery?robot=SN1");
  EXPECT_EQ(second["cycles"], 4);
  barrier_.open();
  ASSERT_TRUE(settled());
  EXPECT_EQ(barrier_.arrived("battery"), 1);
  // The recomputed panel finds 0 cycles in the recording, so the 4 is gone and the refresh has
  // taken the copy's place.
  EXPECT_EQ(get("/api/battery?robot=SN1")["cycles"], 0);
}

// With nothing cached and no disk copy, both requests get the warming reply, and the second joins
// the running computation instead of starting another.
TEST_F(InsightRoutesTest, TwoReadinessRequestsDuringTheFirstComputationRunOne) {
  mow(writer_->start_session("SN1"), "SN1", MowPattern{.start_ts = clock_.wall() - 7200, .count = 1200});
  hold_ = true;
  EXPECT_EQ(web_->get("/api/readiness").body, "{\"warming\": true}");
  ASSERT_TRUE(eventually([this] { return barrier_.arrived("readiness") == 1; }));
  EXPECT_EQ(web_->get("/api/readiness").body, "{\"warming\": true}");
  barrier_.open();
  ASSERT_TRUE(settled());
  EXPECT_EQ(barrier_.arrived("readiness"), 1);
  Json ready = get("/api/readiness");
  std::vector<std::string> keys;
  for (const auto& [key, value] : ready.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"cells", "settled", "settledFraction", "medianVisits", "timeBlocks",
                                            "areas", "days", "spanHours", "ready", "missing", "advice"}));
  EXPECT_GT(ready["cells"].get<int>(), 10);
  EXPECT_EQ(ready["ready"], false);
}

TEST_F(InsightRoutesTest, ReadinessCountsTheWholeRecordAsTheMapsGridDoes) {
  // The only mowing is 200 days old, so limiting the computation to recent samples would leave no
  // cells to count.
  mow(writer_->start_session("SN1"), "SN1", MowPattern{.start_ts = clock_.wall() - 200 * 86400, .count = 1200});
  EXPECT_EQ(web_->get("/api/readiness").body, "{\"warming\": true}");
  ASSERT_TRUE(settled());
  Json ready = get("/api/readiness");
  EXPECT_GT(ready["cells"].get<int>(), 10) << "a job of months ago still counts";
  EXPECT_EQ(ready["days"], 1);
}

// A finished job, then `seconds` of dithering 30 m from the dock at (0, 0) without getting
// closer, then the charger.
void struggle_home(SampleWriter& writer, std::int64_t session, double start, double seconds) {
  writer.add(session, start - 10, "SN1", {{"plan_state", 5}});
  for (int k = 0; k * 2.0 <= seconds; ++k) {
    // A triangle wave that rises from 0 to 6 and falls back over 12 steps: k = 6 gives 6, k = 7
    // gives 5, k = 11 gives 1. The robot therefore moves between 30 and 29.5 m from the dock,
    // always driving but never really nearer.
    const int m = k % 12 <= 6 ? k % 12 : 12 - k % 12;
    writer.add(session, start + k * 2.0, "SN1", {{"x", 0.0}, {"y", 30.0 - 0.5 * m / 6}, {"recharge_state", 0}});
  }
  writer.add(session, start + seconds + 2, "SN1", {{"x", 0.0}, {"y", 0.5}, {"recharge_state", 2}});
}

TEST_F(InsightRoutesTest, TroubleSpotsFollowTheWholeRecordAndHomewardRunsTheWindow) {
  // Date windows are resolved on the host's own clock.
  clock_.set_wall(static_cast<double>(std::time(nullptr)));
  const std::int64_t session = writer_->start_session("SN1");
  // The mowing lies 40 days back, outside both requested ranges. The spots must still be the same
  // for both, since they do not depend on the range.
  mow(session, "SN1", MowPattern{.start_ts = clock_.wall() - 40 * 86400, .count = 3600});
  Json dock = Json::object();
  // The homeward distances are measured from this point, so the map has to be saved before the
  // first request.
  dock["chargingPoint"] = Json{{"x", 0.0}, {"y", 0.0}};
  Json map = Json::object();
  map["allchargingData"] = Json::array({dock});
  store_->save_map(map, "SN1");
  // One struggle 3 days ago and one 20 days ago: the 7 day range finds the first, the 30 day range
  // finds both.
  struggle_home(*writer_, session, clock_.wall() - 3 * 86400, 400);
  struggle_home(*writer_, session, clock_.wall() - 20 * 86400, 400);

  Json week = get("/api/trouble?robot=SN1&range=7d");
  Json month = get("/api/trouble?robot=SN1&range=30d");
  EXPECT_EQ(week["spots"], month["spots"]);
  EXPECT_EQ(week["obstructions"], month["obstructions"]);
  EXPECT_EQ(week["minPasses"], 3);
  ASSERT_EQ(week["homeward"].size(), 1u) << week["homeward"].dump();
  ASSERT_EQ(month["homeward"].size(), 2u);
  const Json& run = week["homeward"][0];
  EXPECT_EQ(run["distance"], 98);  // 30 m in feet
  EXPECT_EQ(run["unit"], "ft");
  EXPECT_EQ(run["arrived"], true);
  ASSERT_EQ(run["stalls"].size(), 1u);
  EXPECT_EQ(run["stalls"][0]["east"], nullptr);  // no latitude to place it by
  // The 400 s of dithering are the 6.7 minutes, and the closest approach of 29.5 m is the 97 ft.
  EXPECT_EQ(run["stalls"][0]["sentence"],
            "Drove 49 ft in 6.7 minutes without getting closer to the dock, 97 ft short of it.")
      << run["stalls"][0]["sentence"];
  // The two ranges are cached as separate entries, so one cannot be served for the other.
  EXPECT_EQ(panels_->trouble.size(), 2u);
}

TEST_F(InsightRoutesTest, FaultsAreEpisodesCachedForHalfAnHour) {
  const std::int64_t session = writer_->start_session("SN1");
  const double now = clock_.wall();
  writer_->add(session, now - 600, "SN1", {{"abnormal_error_code", 12}, {"charge_error", 12}});
  writer_->add(session, now - 590, "SN1", {{"abnormal_error_code", 0}, {"charge_error", 0}});
  // The stuck episode runs from 300 to 100 s ago, which is 200 s. The row between them says
  // nothing about stuck, and that silence must not end the episode.
  writer_->add(session, now - 300, "SN1", {{"stuck", 1}});
  writer_->add(session, now - 200, "SN1", {{"battery_capacity", 50}});
  writer_->add(session, now - 100, "SN1", {{"stuck", 0}});
  Json answer = get("/api/faults");
  ASSERT_EQ(answer["faults"].size(), 1u) << answer.dump();  // the 10 s fault is under fault_min_seconds
  EXPECT_EQ(answer["faults"][0]["label"], "Stuck");
  EXPECT_EQ(answer["faults"][0]["seconds"], 200.0);
  // The summary still counts the short faults that the list leaves out: two with code 12 and one
  // stuck. Codes are listed once each. Of the five rows, the one with only a battery level is not
  // counted as a reading.
  EXPECT_EQ(answer["summary"]["total"], 3);
  EXPECT_EQ(answer["summary"]["codes"], Json::array({1, 12}));
  EXPECT_EQ(answer["readings"], 4);
  writer_->add(session, now - 50, "SN1", {{"stuck", 2}});
  EXPECT_EQ(get("/api/faults")["readings"], 4);  // from the cache
}

TEST_F(InsightRoutesTest, TheMomentNeedsAPositiveFiniteTime) {
  // Both nan and inf can be parsed as numbers, and nan slips past a plain comparison with zero, so
  // a finite check is needed as well.
  for (const char* target : {"/api/moment", "/api/moment?at=abc", "/api/moment?at=0", "/api/moment?at=nan",
                             "/api/moment?at=inf", "/api/moment?at=-5"}) {
    web::Reply reply = web_->get(target);
    EXPECT_EQ(reply.status, 400) << target;
    EXPECT_EQ(reply.body, R"({"error": "Which moment? Pass at=<timestamp>."})") << target;
  }
}

TEST_F(InsightRoutesTest, TheMomentReportsWhatWasAbnormalAndWhere) {
  const std::int64_t session = writer_->start_session("SN1");
  const double at = clock_.wall() - 1000;
  // The 16 rows run from 120 s before the moment to 30 s after it, exactly the window's two ends,
  // so both ends have to be included to count 16.
  for (int i = -12; i <= 3; ++i) {
    Columns columns = {{"stuck", i == 1 ? 1 : 0}};
    // Only two rows carry a position: 30 s before with x = -4.5, and 20 s after with x = 3.0. The
    // nearer in time wins, even though it comes later.
    if (i == -3 || i == 2) {
      columns.emplace_back("x", 1.5 * i);
      columns.emplace_back("y", 2.0);
    }
    writer_->add(session, at + 10 * i, "SN1", columns);
  }
  // Another robot's error inside the same window, which must change neither the sample count nor
  // the findings.
  writer_->add(session, at + 10, "SN2", {{"error_code", 7}});
  Json answer = get("/api/moment?robot=SN1&at=" + num_text::real_to_text(at));
  EXPECT_EQ(answer["samples"], 16);
  EXPECT_EQ(answer["summary"], "The robot reported stuck.");
  ASSERT_EQ(answer["findings"].size(), 1u);
  EXPECT_EQ(answer["findings"][0]["what"], "Stuck 1");
  EXPECT_EQ(answer["where"]["x"], 3.0);  // 20 s after beats 30 s before
  EXPECT_EQ(answer["window"].dump(), R"({"before":120.0,"after":30.0})");
}

TEST_F(InsightRoutesTest, HealthReadsTheNewestSamplesOfTheCore) {
  const std::int64_t session = writer_->start_session("SN1");
  writer_->add(session, clock_.wall() - 30, "SN1", {{"head_comms_state", 1}, {"cpu_temp_c", 51.0}});
  // This row is newer and shows a broken link, but it belongs to SN2. Reading the newest sample
  // without regard to the robot would give an age of 20 s and a failed link.
  writer_->add(session, clock_.wall() - 20, "SN2", {{"head_comms_state", 0}});
  Json answer = get("/api/health?robot=SN1");
  EXPECT_EQ(answer["allClear"], true);
  EXPECT_EQ(answer["links"].dump(), R"([{"label":"Attachment link","value":1,"ok":true}])");
  EXPECT_EQ(answer["snapshotAgeS"], 30.0);
}

}  // namespace
}  // namespace corvale::insight_routes
