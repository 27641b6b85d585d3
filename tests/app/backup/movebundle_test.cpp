/*
 * Exercises the move bundle from both ends: building one from a store as a stream of JSON lines,
 * cutting such lines into gzip parts, and reading lines back, plus the conversion of zone settings
 * into rules. The tests that build share a fixture which opens a store and fixes one time; they
 * fill the store, collect the emitted lines and compare the manifest, rows and end line. The
 * remaining tests need no store and feed literal lines or settings straight to the functions.
 */
#include "app/backup/movebundle.h"

#include <gtest/gtest.h>

#include "app/base/gzip.h"
#include "app/base/json_text.h"
#include "app/settings/config.h"
#include "tests/app/store/storage_fixture.h"
#include "tests/fakes/failure.h"

namespace corvale::movebundle {
namespace {

using testing::plan_message;
using testing::status_message;

constexpr double DAY = 86400.0;

// Keeps one store, one reading of the clock and one set of settings per test. Rows are dated
// relative to now_ and build() gets the same now_, so a row's age against the 90-day window does
// not depend on how long the test runs.
class BundleTest : public testing::StoreTest {
 protected:
  void SetUp() override {
    store_ = open();
    now_ = clock_.wall();
    // Out of order, one without a name and one without a serial on purpose: the manifest must list
    // SN-A before SN-B and skip the empty serial, and robot_names must hold SN-B alone.
    settings_.robots = {robot("SN-B", "Back yard"), robot("SN-A", ""), robot("", "unnamed")};
  }

  static config::Robot robot(std::string serial, std::string name) {
    config::Robot r;
    r.host = "10.0.0.9";
    r.serial = std::move(serial);
    r.name = std::move(name);
    return r;
  }

  // Runs a whole build and returns its lines parsed, in the order they were emitted. A null
  // `before` sets no edges, so each robot's rows run up to now_.
  std::vector<Json> lines(const Json& before = nullptr, Progress progress = nullptr) {
    std::vector<Json> out;
    build(*store_, settings_, {.now = now_, .progress = std::move(progress), .before = before},
          [&](const std::string& line) {
            EXPECT_TRUE(line.ends_with("\n"));
            out.push_back(json_text::parse(line));
          });
    return out;
  }

  // Strips the envelope and returns the bare row objects of one table, in bundle order, so an
  // index into the result follows the order of the build.
  static std::vector<Json> rows_of(const std::vector<Json>& lines, std::string_view table) {
    std::vector<Json> rows;
    for (const Json& line : lines) {
      if (line["kind"] == "rows" && line["table"] == table) rows.push_back(line["row"]);
    }
    return rows;
  }

  std::unique_ptr<storage::Storage> store_;
  double now_ = 0;
  config::Settings settings_;
};

TEST_F(BundleTest, LinesCarryTheWindowAndOnlyThePlanPayloads) {
  std::int64_t session = store_->start_session("cloud", std::string("SN-A"));
  // Gives the recent status message a stored payload, so that its absence from the bundle comes
  // from the choice of raw kinds and not from there being nothing to send.
  auto raw = std::make_shared<const std::string>("{\"status\":1}");
  store_->add(status_message(std::string("SN-A"), now_ - 91 * DAY), session);  // too old
  store_->add(plan_message("SN-A", now_ - 91 * DAY, testing::sample_route()), session);
  store_->add(status_message(std::string("SN-A"), now_ - 10, false, raw), session);
  store_->add(plan_message("SN-A", now_ - 5, testing::sample_route()), session);
  store_->save_map(Json{{"areas", Json::array()}}, std::string("SN-A"));
  store_->record_alert(std::string("SN-A"), "low", "Battery low", std::nullopt, "warning", now_ - 3);
  store_->record_alert(std::string("SN-A"), "old", "Old", std::nullopt, "info", now_ - 100 * DAY);
  store_->flush();
  ASSERT_GE(count("SELECT count(*) FROM raw_messages r JOIN samples s ON s.id = r.sample_id WHERE s.kind = "
                  "'device_msg'"),
            1)
      << "the status payload must be kept for this test to mean anything";

  std::vector<Json> all = lines();
  ASSERT_GE(all.size(), 3u);
  const Json& manifest = all.front();
  EXPECT_EQ(manifest["kind"], "manifest");
  EXPECT_EQ(manifest["version"], 1);
  EXPECT_EQ(manifest["serials"], Json::array({"SN-A", "SN-B"}));
  // Of four readings, the two dated 91 days back fall outside the window, leaving the status at 10
  // seconds and the plan at 5. The same cut leaves one plan path and drops the alert of 100 days
  // ago. raw_messages counts the plan payload and not the status payload, though both are stored.
  EXPECT_EQ(manifest["counts"], Json({{"sessions", 1},
                                      {"samples", 2},
                                      {"raw_messages", 1},
                                      {"plan_paths", 1},
                                      {"maps", 1},
                                      {"alerts", 1},
                                      {"daily_summary", 0}}));
  EXPECT_EQ(manifest["policy"],
            Json({{"recording_days", 90}, {"raw_kinds", {"plan_feedback", "cloud_points_feedback"}}}));
  EXPECT_EQ(manifest["settings"].size(), YARD_SETTINGS.size());
  EXPECT_TRUE(std::is_sorted(manifest["settings"].begin(), manifest["settings"].end()));
  EXPECT_EQ(all[1]["kind"], "settings");
  EXPECT_EQ(all[1]["robot_names"], Json({{"SN-B", "Back yard"}}));
  EXPECT_FALSE(all[1]["settings"].contains("install_id"));
  EXPECT_TRUE(all[1]["settings"].contains("schedule_programs"));
  EXPECT_EQ(all.back(), Json({{"kind", "end"}, {"counts", manifest["counts"]}}));

  std::vector<Json> samples = rows_of(all, "samples");
  ASSERT_EQ(samples.size(), 2u);
  EXPECT_FALSE(samples[0].contains("raw")) << "status payloads stay behind";
  EXPECT_FALSE(samples[0].contains("latitude")) << "null columns are left out";
  ASSERT_TRUE(samples[1].contains("raw"));
  const Json& payload = samples[1]["raw"][0];
  EXPECT_EQ(payload["topic"], "snowbot/SN-A/device/plan_feedback");
  ASSERT_TRUE(unpack(payload["payload"]));
  EXPECT_EQ(rows_of(all, "alerts").size(), 1u);
  std::vector<Json> maps = rows_of(all, "maps");
  ASSERT_EQ(maps.size(), 1u);
  EXPECT_TRUE(unpack(maps[0]["payload"])) << maps[0];
  EXPECT_EQ(rows_of(all, "sessions")[0]["transport"], "cloud");
  EXPECT_EQ(describe(manifest), "2 readings (the last 90 days), 1 yard map snapshots, 1 alerts");
}

// The edge is exclusive. SN-A's readings run from now_ - 100 to now_ - 91, and an edge at now_ -
// 95 lets through the five from -100 to -96 but not the one at exactly -95. SN-B has no edge and
// keeps all ten, and the non-numeric edge for SN-C does not fail the build.
TEST_F(BundleTest, EdgesStopEachRobotWhereTheReceivingSideBegins) {
  std::int64_t a = store_->start_session("cloud", std::string("SN-A"));
  std::int64_t b = store_->start_session("cloud", std::string("SN-B"));
  for (int i = 0; i < 10; ++i) {
    store_->add(status_message(std::string("SN-A"), now_ - 100 + i), a);
    store_->add(status_message(std::string("SN-B"), now_ - 100 + i), b);
  }
  store_->save_map(Json::object(), std::string("SN-A"));
  // Dated exactly on SN-A's edge, so it must stay behind, while the alert four seconds older
  // travels.
  store_->record_alert(std::string("SN-A"), "k", "late", std::nullopt, std::nullopt, now_ - 95);
  store_->record_alert(std::string("SN-A"), "k", "early", std::nullopt, std::nullopt, now_ - 99);
  store_->flush();

  std::vector<Json> all = lines(Json{{"SN-A", now_ - 95}, {"SN-C", "not a number"}});
  std::map<std::string, int> per_robot;
  for (const Json& row : rows_of(all, "samples")) ++per_robot[row["serial"].get<std::string>()];
  EXPECT_EQ(per_robot, (std::map<std::string, int>{{"SN-A", 5}, {"SN-B", 10}}));
  EXPECT_EQ(rows_of(all, "sessions").size(), 2u);
  EXPECT_EQ(rows_of(all, "maps").size(), 1u);
  ASSERT_EQ(rows_of(all, "alerts").size(), 1u);
  EXPECT_EQ(rows_of(all, "alerts")[0]["label"], "early");
  // 20 is ten readings for each of two robots, though 15 sample rows were emitted. A reader cannot
  // use these counts to check the number of rows when edges were given.
  EXPECT_EQ(all.back()["counts"]["samples"], 20) << "counts do not apply the edges";
}

TEST_F(BundleTest, EverySummaryTravelsWhateverDaysShareAPageBoundary) {
  auto db = peek();
  db.exec("BEGIN");
  // 1250 days for two serials make 2500 rows, more than one page of 2000. Starting at 10000 keeps
  // the day names the same length, so they sort as text in numeric order.
  for (int day = 0; day < 1250; ++day) {
    for (const char* serial : {"", "SN-A"}) {
      db.query(
          "INSERT INTO daily_summary (serial, day, samples, hours_working, area_cut_m2, faults) "
          "VALUES (?, ?, 1, 0.5, 2.0, 0)",
          {serial, "day-" + std::to_string(10000 + day)});
    }
  }
  db.exec("COMMIT");
  std::vector<std::tuple<std::string, std::int64_t, std::int64_t>> progress;
  std::vector<Json> all = lines(nullptr, [&](std::string_view table, std::int64_t done, std::int64_t total) {
    progress.emplace_back(table, done, total);
  });
  std::vector<Json> rows = rows_of(all, "daily_summary");
  EXPECT_EQ(rows.size(), 2500u);
  // The row count alone could hide one row sent twice and another lost; 2500 distinct day and
  // serial pairs rule that out.
  std::set<std::pair<std::string, std::string>> keys;
  for (const Json& row : rows) keys.emplace(row["day"], row["serial"]);
  EXPECT_EQ(keys.size(), 2500u);
  using P = std::tuple<std::string, std::int64_t, std::int64_t>;
  // `done` is a running total, reported after each page: 2000, then 2500. The empty tables report
  // nothing.
  EXPECT_EQ(progress, (std::vector<P>{{"daily_summary", 2000, 2500}, {"daily_summary", 2500, 2500}}));
}

TEST_F(BundleTest, AStoreWithoutSerialsGivesAnEmptySerialList) {
  settings_.robots = {robot("", "")};
  std::vector<Json> all = lines();
  EXPECT_EQ(all.front()["serials"], Json::array());
  EXPECT_EQ(all.size(), 3u) << "manifest, settings and end only";
  EXPECT_EQ(describe(all.front()), "0 readings (the last 90 days)");
}

// Each line is 60 bytes with its newline. The first leaves a part under 100, the second brings it
// to 120 and closes it, so the line that crosses the limit stays in that part. Five lines
// therefore give parts of two, two and one, the last from finish(). The limit counts bytes before
// compression, since these repeated letters would shrink far below it.
TEST(PartCutter, PartsCloseAtTheLimitAndReadBack) {
  PartCutter cutter(100);
  std::string line = std::string(59, 'x') + "\n";
  std::vector<PartCutter::Part> parts;
  for (int i = 0; i < 5; ++i) {
    if (auto part = cutter.add(line)) parts.push_back(std::move(*part));
  }
  if (auto part = cutter.finish()) parts.push_back(std::move(*part));
  ASSERT_EQ(parts.size(), 3u);
  for (std::size_t i = 0; i < parts.size(); ++i) EXPECT_EQ(parts[i].index, static_cast<std::int64_t>(i));
  // Lines come back without their newline, hence 59 characters and not 60.
  EXPECT_EQ(part_lines(parts[0].gzip), (std::vector<std::string>{line.substr(0, 59), line.substr(0, 59)}));
  EXPECT_EQ(part_lines(parts[2].gzip).size(), 1u);
  EXPECT_FALSE(cutter.finish()) << "nothing is left after the last part";
  EXPECT_EQ(testing::failure_text<BundleError>([] { part_lines("not gzip"); }),
            "this part is not a gzip stream of a bundle");
}

TEST(BundleRead, RefusesWhatIsNotAVersionOneBundle) {
  struct Case {
    std::vector<std::string> lines;
    std::string error;
  };
  // A missing version reads as 0 and is refused like any other wrong version. Lines that are blank
  // or just spaces count as no content, and the last case shows that valid JSON is still refused
  // when it is not an object, even after a good manifest.
  const std::vector<Case> cases = {
      {{R"({"kind": "rows", "table": "samples", "row": {}})"}, "this file does not start with a manifest"},
      {{R"({"kind": "manifest", "version": 2})"}, "this bundle is version 2, and this Corvale reads version 1"},
      {{R"({"kind": "manifest"})"}, "this bundle is version 0, and this Corvale reads version 1"},
      {{"", "  "}, "the file was empty"},
      {{R"({"kind": "manifest", "version": 1})", "[1]"}, "a bundle line is not a JSON object"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(testing::failure_text<BundleError>([&] { read(c.lines); }), c.error) << c.lines.front();
  }
  // The blank line in the middle is skipped, so three lines give two entries, each paired with its
  // kind.
  auto kinds = read({R"({"kind": "manifest", "version": 1})", "", R"({"kind": "end", "counts": {}})"});
  ASSERT_EQ(kinds.size(), 2u);
  EXPECT_EQ(kinds[1].first, "end");
  EXPECT_EQ(unpack(Json{{"$b64", "aGk="}}), "hi");
  // A bare string is not taken as packed bytes, even when its text is valid base64; the $b64
  // wrapper is required.
  EXPECT_FALSE(unpack(Json("aGk=")));
}

TEST(ZoneRules, ConvertToTheHostedShape) {
  // Five entries give three rules: the schedule whose zones hold just "x" and the condition whose
  // amount is "lots" are dropped whole, without an error.
  Json settings = {{"zone_schedules",
                    {{{"name", std::string(70, 'n')},
                      {"days", {3, 1, 1, true, 7, "2"}},
                      {"start", "08:00"},
                      {"zones", {"3", "x", 3, 2}}},
                     {{"name", "nothing managed"}, {"zones", {"x"}}}}},
                   {"zone_conditions",
                    {{{"amount_in", 0.12345}, {"dry_days", 45}, {"zones", {1}}, {"enabled", false}},
                     {{"name", "Wet"}, {"amount_in", 0.5}, {"dry_days", true}, {"zones", {4}}},
                     {{"amount_in", "lots"}, {"zones", {5}}}}}};
  Json rules = zone_rules(settings);
  ASSERT_EQ(rules.size(), 3u);
  // Days come out sorted and without repeats, with 7 and "2" discarded. The 70-character name is
  // cut to 60, a missing end becomes an empty string and a missing enabled flag means true.
  EXPECT_EQ(rules[0], Json({{"kind", "window"},
                            {"name", std::string(60, 'n')},
                            {"enabled", true},
                            {"rule", {{"days", {1, 3}}, {"start", "08:00"}, {"end", ""}}},
                            {"zones", {2, 3}}}));
  // The amount is rounded to three decimals, 0.12345 to 0.123, and 45 dry days are capped at 30. A
  // condition without a name is called Rain.
  EXPECT_EQ(rules[1], Json({{"kind", "rain"},
                            {"name", "Rain"},
                            {"enabled", false},
                            {"rule", {{"amount_in", 0.123}, {"dry_days", 30}}},
                            {"zones", {1}}}));
  EXPECT_EQ(rules[2]["rule"]["dry_days"], 1);
  EXPECT_EQ(rules[2]["name"], "Wet");
}

}  // namespace
}  // namespace corvale::movebundle
