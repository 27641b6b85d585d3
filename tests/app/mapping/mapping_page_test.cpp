/*
 * Checks what is handed to the page renderer and what comes back for a map view: title, window
 * label, asleep note, data version, summary and trouble spots. Rows go in through the fixture's
 * writer, a pipeline turns them into a map, and a recording renderer keeps what it was given for
 * inspection. The store is passed separately, and the asleep note and data version depend on it.
 * The path is written as text outside the JSON writer, so the PathText cases hold that text to the
 * JSON writer's output.
 */
#include "app/mapping/mapping_page.h"

#include <gtest/gtest.h>

#include <cmath>

#include "app/base/json_text.h"
#include "app/base/num_text.h"

#include "tests/app/mapping/mapping_fixture.h"
#include "tests/fakes/page_renderer.h"

namespace corvale::mapping {
namespace {

using testing::MowPattern;

class MapPageTest : public testing::MapTest {
 protected:
  void SetUp() override {
    MapTest::SetUp();
    pipeline_ = new_pipeline();
    session_ = writer_->start_session("A");
  }
  std::unique_ptr<Pipeline> pipeline_;
  testing::RecordingRenderer renderer_;
  std::int64_t session_ = 0;
};

TEST_F(MapPageTest, APageWithoutAStoreHasNoAsleepNoteAndNoDataVersion) {
  mow(session_, "A", MowPattern{.start_ts = 10000, .count = 400});
  // The gap lies within the recorded run, so the empty note below comes from the store not being
  // passed and not from a lack of sleep.
  store_->add_sleep_gap(10100, 10200, "suspended", std::nullopt);
  View v = view("A");
  v.title = "Back forty";
  auto [page, summary] = build_map_html(*pipeline_, renderer_, v);
  std::optional<testing::RenderedPage> rendered = renderer_.last();
  ASSERT_TRUE(rendered);
  EXPECT_EQ(rendered->title, "Back forty");
  EXPECT_EQ(rendered->data_version, std::nullopt);
  EXPECT_EQ(rendered->asleep_note, "");
  EXPECT_GT(rendered->path_entries, 0u);
  EXPECT_NE(page.find("Back forty"), std::string::npos);
  EXPECT_EQ(summary.samples, 400);
  EXPECT_GT(summary.cells, 0u);
  ASSERT_TRUE(summary.worst);  // RTK float under the tree
  EXPECT_GT(summary.worst->degraded_fraction(), 0.0);
  EXPECT_TRUE(summary.fit);
}

TEST_F(MapPageTest, APageWithAStoreCarriesTheDataVersionAndTheSleepInsideTheWindow) {
  mow(session_, "A", MowPattern{.start_ts = 10000, .count = 400});
  store_->add_sleep_gap(10150, 10260, "suspended", std::nullopt);     // 50 s inside the window
  store_->add_sleep_gap(10300, 10900, "clock-change", std::nullopt);  // no time lost
  PageOptions options;
  options.window = Window{10000, 10200, "a window", {}};
  View v = view("A");
  // The same bounds are set on the view and on the page options, so keep them in step when
  // changing either. The first gap runs to 10260 but the window ends at 10200, which leaves 10150
  // to 10200, the 50 seconds of the note.
  v.since = 10000;
  v.until = 10200;
  build_map_html(*pipeline_, renderer_, v, options, store_.get());
  std::optional<testing::RenderedPage> rendered = renderer_.last();
  ASSERT_TRUE(rendered);
  EXPECT_EQ(rendered->data_version, pipeline_->map_data_version(v, *store_));
  EXPECT_EQ(rendered->asleep_note,
            "This computer was asleep for 50 seconds during this period and recorded nothing then.");
  EXPECT_EQ(rendered->window_label, "a window");
}

TEST_F(MapPageTest, AllCleanCellsHaveNoWorstCell) {
  writer_->begin();
  // East runs through 0 to 9 along one line, so two-metre cells give five, each with 30 rows, well
  // above the minimum, and none is skipped.
  for (int i = 0; i < 150; ++i) row(session_, 1000 + i, "A", i % 10, 0);
  writer_->commit();
  auto [page, summary] = build_map_html(*pipeline_, renderer_, view("A"));
  EXPECT_EQ(summary.worst, std::nullopt);
  EXPECT_EQ(summary.cells, 5u);
  EXPECT_EQ(summary.skipped, 0);
}

TEST_F(MapPageTest, DataGoesThroughTheRenderersPayload) {
  mow(session_, "A", MowPattern{.count = 300});
  Json data = build_map_data(*pipeline_, renderer_, view("A"), store_.get());
  EXPECT_EQ(data["totalSamples"], 300);
  // The recording renderer's payload has a number in path where a real page has a list, so reading
  // an int here shows that the data came through the renderer.
  EXPECT_GT(data["path"].get<int>(), 0);
  EXPECT_THROW(build_map_data(*pipeline_, renderer_, view("nobody"), store_.get()), NoDataYet);
}

// The data route and the page write the path themselves: the same text the JSON writer gives
// the rounded pairs, spaced for the route and compact for the page.
TEST(PathText, IsTheTextOfThePairsRoundedToHundredthsInEitherForm) {
  simplify::Path path;
  // Numbers where rounding and printing are most likely to part ways: negative zero and a value
  // that rounds to it, decimals that look like ties but are not exact in binary, magnitudes around
  // 1e12 and far above, and NaN.
  for (double x : {0.0, -0.0, -0.004, 0.005, 0.015, 2.675, 1.0 / 3.0, -12.5, 99.995, 1e-9, 123456789012.345,
                   999999999999.995, 1e12, -3.5e15, 1e300, std::nan("")}) {
    path.emplace_back(simplify::Point{x, -x / 7.0});
  }
  std::uint64_t seed = 12345;
  for (int i = 0; i < 2000; ++i) {
    // A fixed seed gives the same points on every run, and the unsigned product wraps by
    // definition. Shifting by 11 leaves 53 bits, which the division brings into the range from 0
    // up to but not including 1.
    seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
    const double unit = static_cast<double>(seed >> 11) / 9007199254740992.0;
    // The power of ten follows i % 14, so east ranges from under one metre to about 5e12 either
    // side of zero.
    path.emplace_back(simplify::Point{(unit - 0.5) * std::pow(10.0, i % 14), unit * 400.0 - 3.0});
    if (i % 97 == 0) path.emplace_back(std::nullopt);
  }
  Json pairs = Json::array();
  for (const auto& point : path) {
    pairs.push_back(point ? Json::array({num_text::round_half_even(point->east, 2),
                                         num_text::round_half_even(point->north, 2)})
                          : Json(nullptr));
  }
  for (bool spaced : {true, false}) {
    std::string text;
    append_path_text(text, path, spaced);
    EXPECT_EQ(text, spaced ? json_text::spaced(pairs) : json_text::compact(pairs));
    // The function appends, so the text has to be emptied before the next case. An empty path
    // gives the same two characters in both forms.
    text.clear();
    append_path_text(text, {}, spaced);
    EXPECT_EQ(text, "[]");
  }
}

TEST(PathText, TakesThePlaceOfTheFirstEmptyPathListOnly) {
  const simplify::Path path = {simplify::Point{1.5, -2.25}, std::nullopt, simplify::Point{3.0, 4.0}};
  struct Case {
    std::string text;
    bool spaced;
    std::optional<std::string> spliced;  // absent: the text holds no empty path list
  };
  const std::vector<Case> cases = {
      {R"({"cells": [], "path": [], "more": {"path": []}})", true,
       R"({"cells": [], "path": [[1.5, -2.25], null, [3.0, 4.0]], "more": {"path": []}})"},
      {R"({"cells":[],"path":[],"n":1})", false, R"({"cells":[],"path":[[1.5,-2.25],null,[3.0,4.0]],"n":1})"},
      {R"({"cells":[],"path":[],"n":1})", true, std::nullopt},
      {R"({"cells": [], "path": [[0, 0]]})", true, std::nullopt},
  };
  // When nothing is spliced the function returns false and the text has to be left as it was,
  // which value_or checks. The third case fails to match because compact text is searched in its
  // spaced form, the fourth because its list is not empty.
  for (const Case& c : cases) {
    std::string text = c.text;
    EXPECT_EQ(splice_path_text(text, path, c.spaced), c.spliced.has_value()) << c.text;
    EXPECT_EQ(text, c.spliced.value_or(c.text));
  }
}

// Builds one place of lost fix seen on three separate passes, and checks its kind, area name,
// bearing and distance. Asking for a window without rows has to give the same spots, and an
// unknown robot gives an empty list where build_map_data throws.
TEST_F(MapPageTest, TroubleSpotsIgnoreTheWindowAndPlaceThemselvesFromTheDock) {
  // Three passes over a corner where the fix drops, with the dock at the yard's corner.
  writer_->begin();
  double t = 1000;
  for (int pass = 0; pass < 3; ++pass) {
    for (int i = 0; i < 20; ++i) {
      // x is 12 - east and y is north - 7, so the dock saved below at (12, -7) is the point (0, 0)
      // in metres. Status 1 marks the rows of the lost fix, and area 4 is the one named Orchard.
      row(session_, t++, "A", 30.5, 40.5, 1, {{"x", 12.0 - 30.5}, {"y", 40.5 - 7.0}, {"plan_area_id", 4}});
    }
    for (int i = 0; i < 20; ++i) row(session_, t++, "A", i, 0, 4, {{"x", 12.0 - i}, {"y", -7.0}, {"plan_area_id", 4}});
    // The pause keeps the passes apart: they start at 1000, 1140 and 1280.
    t += 100;
  }
  writer_->commit();
  store_->save_map(Json::parse(R"({"areas": [{"id": 4, "name": "Orchard"}],
                                   "allchargingData": [{"chargingPoint": {"x": 12, "y": -7}}]})"),
                   "A");
  std::vector<trouble::Spot> spots = trouble_spots(*pipeline_, view("A"), *store_);
  ASSERT_EQ(spots.size(), 1u);
  EXPECT_EQ(spots[0].kind, trouble::LOST_FIX);
  EXPECT_EQ(spots[0].area, "Orchard");
  EXPECT_EQ(spots[0].bearing, "north-east");
  // The distance goes to the middle of the two-metre cell, (31, 41), not to the rows at (30.5,
  // 40.5), and comes to about 51.4 m.
  EXPECT_NEAR(*spots[0].distance_m, std::hypot(31.0, 41.0), 0.01);

  View windowed = view("A");
  // The rows end at 1319, so this window holds none of them.
  windowed.since = 5000;
  windowed.until = 6000;
  EXPECT_EQ(trouble_spots(*pipeline_, windowed, *store_), spots);
  EXPECT_TRUE(trouble_spots(*pipeline_, view("nobody"), *store_).empty());
}

}  // namespace
}  // namespace corvale::mapping
