#include "app/mapping/mapping_accum.h"

#include <gtest/gtest.h>

#include <cmath>

#include "analysis/grid_state.h"
#include "app/base/json_text.h"
#include "app/mapping/mapping_accum_text.h"
#include "app/mapping/mapping_rows.h"

namespace corvale::mapping {
namespace {

MapAccumulator sample_accumulator() {
  MapAccumulator accum;
  accum.grid = std::make_unique<analysis::IncrementalGrid>(
      analysis::GridOptions{.cell_size = 1.5, .extra_fields = extra_fields(), .outages = {{100.0, 160.5}}});
  std::vector<analysis::GridSample> samples;
  for (int i = 0; i < 40; ++i) {
    std::vector<std::optional<double>> extras(MAP_EXTRA_FIELDS.size());
    extras[0] = 0.1 * i;
    extras[3] = i % 2 ? 100.0 : 0.0;
    samples.emplace_back(i * 0.37, 1.0 / 3.0, i % 3 ? 4 : 5, 20, 1000.0 + i * 7.1, extras);
  }
  accum.grid->add(samples);
  accum.track.add(std::vector<analysis::EastNorth>{{0.1, 0.2}, {1e-7, -3.0}, {12.0, 1.0 / 3.0}, {-0.0, 1e21}});
  // Past a chunk, with wiggles kept at one tolerance and not the other, then a jump.
  for (std::size_t i = 0; i < simplify::CHUNK + 40; ++i) accum.track.add({20.0 + i * 0.5, i % 2 ? 0.7 : 0.0});
  accum.track.add({5.0, 5.0});
  accum.first_ts = 1000.0;
  accum.fit = analysis::FrameFit{5.25, -3.125, 0.1, 0.2, 31};
  accum.strong_n = 7;
  accum.strong_total = 9;
  accum.simulated = true;
  accum.last_id = 123456;
  return accum;
}

TEST(AccumText, ReadsBackExactlyWhatWasWritten) {
  MapAccumulator accum = sample_accumulator();
  AccumKey key = AccumKey::make("corvale.db", "SN1", 1.5, {45.123456789, -90.987654321});
  SavedAccum saved = accum_from_text(accum_to_text(key, accum, 40));
  EXPECT_EQ(saved.version, ACCUM_VERSION);
  EXPECT_EQ(saved.key, Json::array({"corvale.db", "SN1", 1.5, 45.1234568, -90.9876543}));
  EXPECT_EQ(saved.fingerprint, 40);
  ASSERT_EQ(saved.accum.track.state().settled.size(), 2u);
  EXPECT_EQ(saved.accum.track.state().settled, accum.track.state().settled);
  EXPECT_EQ(saved.accum.track.state().open, accum.track.state().open);
  EXPECT_EQ(saved.accum.grid->state(), accum.grid->state());
  EXPECT_EQ(saved.accum.fit, accum.fit);
  EXPECT_EQ(saved.accum.first_ts, 1000.0);
  EXPECT_EQ(saved.accum.strong_n, 7);
  EXPECT_EQ(saved.accum.strong_total, 9);
  EXPECT_TRUE(saved.accum.simulated);
  EXPECT_EQ(saved.accum.last_id, 123456);

  accum.fit.reset();
  EXPECT_EQ(accum_from_text(accum_to_text(key, accum, std::nullopt)).accum.fit, std::nullopt);
  EXPECT_EQ(accum_from_text(accum_to_text(key, accum, std::nullopt)).fingerprint, std::nullopt);
}

// A file of the layout that kept every point and a count of positioned rows.
TEST(AccumText, ReadsAFileThatKeptEveryPoint) {
  MapAccumulator accum = sample_accumulator();
  std::vector<analysis::EastNorth> points;
  for (int i = 0; i < 4000; ++i) points.push_back({i * 0.25, i % 7 == 0 ? 0.9 : 0.0});
  Json file = {{"v", 3},
               {"key", Json::array({"corvale.db", "", 1.5, 45.0, -90.0})},
               {"rows", 4000},
               {"accum",
                {{"first_ts", 1000.0},
                 {"simulated", false},
                 {"strong_n", 1},
                 {"strong_total", 2},
                 {"last_id", 4000},
                 {"fit", nullptr},
                 {"path", Json::array()},
                 {"grid", analysis::grid_state_to_json(accum.grid->state())}}}};
  for (const auto& point : points) file["accum"]["path"].push_back(Json::array({point.east, point.north}));
  SavedAccum saved = accum_from_text(json_text::compact(file));
  EXPECT_EQ(saved.version, 3);
  EXPECT_EQ(saved.fingerprint, 4000);
  EXPECT_EQ(saved.accum.track.path(4000), simplify::thin_path(points, 4000));
  EXPECT_EQ(saved.accum.grid->state(), accum.grid->state());

  file["accum"]["path"].push_back(nullptr);  // a full path has no breaks
  EXPECT_ANY_THROW(accum_from_text(json_text::compact(file)));
}

TEST(AccumText, RefusesAnyOtherLayout) {
  MapAccumulator accum = sample_accumulator();
  AccumKey key = AccumKey::make("corvale.db", "", 1.5, {45, -90});
  std::string text = accum_to_text(key, accum, 40);
  auto replaced = [&](const std::string& from, const std::string& to) {
    std::string copy = text;
    copy.replace(copy.find(from), from.size(), to);
    return copy;
  };
  const std::string broken[] = {
      replaced("\"v\":4", "\"v\":2"),
      replaced("\"v\":4", "\"v\":3"),       // this layout under the old number: no path
      replaced("\"last_id\":123456,", ""),  // written before folds went by row id
      replaced("[0.1,0.2]", "[0.1,\"x\"]"),
      replaced("[0.1,0.2]", "[0.1,0.2,0.3]"),
      replaced("[0.1,0.2]", "{}"),
      replaced("\"open\":", "\"opened\":"),
      replaced("\"tolerances\":[0.5,", "\"tolerances\":[0.4,"),
      replaced("\"settled\":[[", "\"settled\":[[null,"),
      text.substr(0, text.size() / 2),
      "[]",
      replaced("\"edits\":40", "\"edits\":40,\"deep\":" + std::string(60000, '[') + std::string(60000, ']')),
      replaced("\"edits\":40", "\"edits\":1e999"),
  };
  for (const std::string& bad : broken) EXPECT_ANY_THROW(accum_from_text(bad)) << bad.substr(0, 120);
}

TEST(AccumTag, NamesTheViewNotTheOrigin) {
  EXPECT_EQ(accum_tag("corvale.db", "", 2.0), "54da033dfd1619b0");
  EXPECT_EQ(accum_tag("/data/corvale.db", "SN1", 1.5), "331774e5ab417d4c");
  AccumKey a = AccumKey::make("corvale.db", "", 2.0, {45.0, -90.0});
  AccumKey b = AccumKey::make("corvale.db", "", 2.0, {45.00001, -90.0});
  EXPECT_TRUE(a.same_view(b));
  EXPECT_NE(a, b);
  EXPECT_FALSE(a.same_view(AccumKey::make("corvale.db", "", 2.5, {45.0, -90.0})));
}

}  // namespace
}  // namespace corvale::mapping
