// GET /api/wall for eight robots over a season's recording (2,000,000 samples, the robots'
// rows interleaved one every second), through the real handler, beside the same eight reads
// of the newest 600 rows of the wall's columns through Storage.query alone. Prints requests
// per second of each and their ratio.
#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/bench_main.h"
#include "app/insight/wall.h"
#include "app/routes/wall_routes.h"
#include "app/store/storage.h"
#include "bench/season_recording.h"
#include "tests/fakes/site_fixture.h"
#include "tests/fakes/temp_dir.h"

namespace corvale {
namespace {

// Robots take turns second by second, so one robot has a row every 8 seconds, and its newest 600
// rows span about 80 minutes.
constexpr int ROBOTS = 8;
// Time of the first sample. The fixture's clock is set from it too, so the two must move together.
constexpr double START = 1718539200.0;

// The limit of 600 is repeated in the row check of BM_EightNewestReads; change both together.
const std::string NEWEST_SQL =
    "SELECT ts, plan_state, plan_area_done, plan_area_total, plan_area_finished, plan_area_id, plan_left_time_s, "
    "plan_duration_s, plan_battery_used, battery_capacity, battery_charging, recharge_state, recharging_status, "
    "wheel_left, wheel_right, rtk_status, rtk_sat_num, gga_sats, odom_confidence, working_state, error_code, stuck, "
    "planning_status, planning_paused, head_type FROM samples WHERE serial IS ? ORDER BY ts DESC LIMIT 600";

// Robot 0 is "R1" and robot 7 is "R8". The generator, the route's robot list and the bare reads
// all take their serials from here, so that they match.
std::string serial_of(int robot) { return "R" + std::to_string(robot + 1); }

// Mowing rows in turn for each robot: wheels, battery and RTK on every row, the plan figures on
// one row in five, as the robot's messages carry them.
void generate(const std::filesystem::path& path, std::int64_t samples) {
  bench::BulkWriter bulk(path);
  sqlite3* db = bulk.handle();
  sqlite3_stmt* insert = nullptr;
  // Placeholders 1 to 9 are ts, serial, battery, the two wheels, plan_state, plan_area_done,
  // plan_left_time_s and planning_status. The literals, plan_area_total 1200 among them, are the
  // same on all rows.
  bench::check(sqlite3_prepare_v2(db,
                                  "INSERT INTO samples (session_id, ts, serial, kind, battery_capacity, wheel_left, "
                                  "wheel_right, rtk_status, gga_sats, odom_confidence, plan_state, plan_area_done, "
                                  "plan_area_total, plan_left_time_s, planning_status, head_type) VALUES (1, ?, ?, "
                                  "'device_msg', ?, ?, ?, 4, 24, 0.97, ?, ?, 1200, ?, ?, 3)",
                                  -1, &insert, nullptr),
               db);
  for (std::int64_t i = 0; i < samples; ++i) {
    const int robot = static_cast<int>(i % ROBOTS);
    const std::string serial = serial_of(robot);
    sqlite3_bind_double(insert, 1, START + static_cast<double>(i));
    // SQLITE_TRANSIENT makes sqlite3 take its own copy, since the string dies at the end of this
    // pass while the binding outlives it.
    sqlite3_bind_text(insert, 2, serial.c_str(), -1, SQLITE_TRANSIENT);
    // A sawtooth from 90.0 down to 20.01 that starts again after 7,000 rows of the recording.
    sqlite3_bind_double(insert, 3, 90.0 - static_cast<double>(i % 7000) / 100.0);
    sqlite3_bind_double(insert, 4, 0.4);
    sqlite3_bind_double(insert, 5, 0.42);
    // i / ROBOTS is the robot's own row number, so all eight get their plan rows in the same
    // round: rows 0 to 7, then 40 to 47. Any 600 consecutive rows of one robot hold 120 of them.
    const bool plan_row = (i / ROBOTS) % 5 == 0;
    // sqlite3_reset keeps the bindings, so without these nulls the figures of a plan row would
    // carry over into the four rows that follow it.
    for (int column = 6; column <= 9; ++column) sqlite3_bind_null(insert, column);
    if (plan_row) {
      sqlite3_bind_int(insert, 6, 1);
      sqlite3_bind_double(insert, 7, static_cast<double>(i % 1200));
      sqlite3_bind_double(insert, 8, 3600.0 - static_cast<double>(i % 3600));
      sqlite3_bind_int(insert, 9, 1);
    }
    bench::check(sqlite3_step(insert), db);
    // Needed before the next pass, as sqlite3 refuses new bindings on a statement that has been
    // stepped and not reset.
    sqlite3_reset(insert);
  }
  sqlite3_finalize(insert);
}

const std::filesystem::path& recording() {
  // Both benchmarks call this before their loops, so they read the same rows and generating them
  // is not timed.
  return bench::season_recording("wall", bench::samples_wanted(2'000'000), generate);
}

// Best rates over the iterations, read by main; zero means not run.
double route_rate = 0;
double query_rate = 0;

void BM_WallRoute(benchmark::State& state) {
  storage::Storage store(recording(), {.flush_timer = false});
  testing::SiteFixture web;
  // Sets the clock one second past the last sample, so at 2,000,000 samples the robots' newest
  // rows are 1 to 8 seconds old. The count must be the one that recording() asks for.
  web.clock.set_wall(START + static_cast<double>(bench::samples_wanted(2'000'000)));
  // The weather callback answers with an empty optional, so no forecast comes through it.
  weather_feed::WeatherFeed feed(weather_feed::FeedParts{store, web.settings, web.clock, web.folder.path(), nullptr,
                                                         [](const weather::Ask&) { return std::optional<Json>(); }});
  radar::Fetcher radar(radar::Hosts{}, {});
  wall_routes::Context context{store,
                               web.settings,
                               web.clock,
                               feed,
                               radar,
                               web.folder.path(),
                               [] {
                                 // The list is built anew on each call, in the order R1 to R8.
                                 std::vector<std::string> serials;
                                 for (int robot = 0; robot < ROBOTS; ++robot) serials.push_back(serial_of(robot));
                                 return serials;
                               },
                               [](const std::string& serial) { return "robot " + serial; },
                               [] { return std::string("build"); },
                               [] { return std::optional<pending::Bounds>(); },
                               nullptr};
  // Registered once, before the loop, because the requests below are answered through these
  // routes.
  wall_routes::register_routes(web.site.routes, context);
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    const web::Reply reply = web.get("/api/wall");
    if (reply.status != 200) state.SkipWithError("the wall route failed");
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.SetIterationTime(seconds);
    route_rate = std::max(route_rate, 1.0 / seconds);
  }
}

void BM_EightNewestReads(benchmark::State& state) {
  storage::Storage store(recording(), {.flush_timer = false});
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    std::size_t rows = 0;
    // One pass covers all eight robots, the same span as one wall request, so the two rates can be
    // divided directly.
    for (int robot = 0; robot < ROBOTS; ++robot) rows += store.query(NEWEST_SQL, {serial_of(robot)}).size();
    // Eight full pages make 4,800 rows. A smaller sum means that some robot has fewer than 600
    // samples, which happens when the recording holds under 4,800.
    if (rows != 600u * ROBOTS) state.SkipWithError("the recording is short");
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.SetIterationTime(seconds);
    query_rate = std::max(query_rate, 1.0 / seconds);
  }
}

// Only the seconds handed to SetIterationTime count, so opening the store and setting up the site
// stay out of the figures.
BENCHMARK(BM_WallRoute)->UseManualTime()->Iterations(50)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EightNewestReads)->UseManualTime()->Iterations(50)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace corvale

int main(int argc, char** argv) {
  using namespace corvale;
  return bench::run_benchmarks(argc, argv, [] {
    // The group's flag is true only when both benchmarks have left a rate, so the ratio then has
    // no zero in it.
    return std::vector<bench::Group>{{route_rate > 0 && query_rate > 0,
                                      {{"GET /api/wall, 8 robots, best", route_rate, "requests/s", 1},
                                       {"8 x 600 newest rows through query, best", query_rate, "passes/s", 1},
                                       bench::ratio_line("ratio (query / route)", query_rate, route_rate)}}};
  });
}
