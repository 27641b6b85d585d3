/*
 * Checks the saved form of a map accumulator: a JSON header line followed by binary data, written
 * by accum_bytes and read by accum_from_bytes or, from a stream, by read_accum. The round-trip
 * cases start from sample_accumulator, write it under an AccumKey and compare what comes back
 * track by track; the refusal cases edit the bytes and expect a throw. A point budget takes part
 * in both writing and reading, since it decides which thinnings a track still holds. Older layouts
 * are built by hand as JSON, and the tag that names a view is pinned to fixed text.
 */
#include "app/mapping/mapping_accum.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "analysis/grid_state.h"
#include "app/base/errors.h"
#include "app/base/json_text.h"
#include "app/mapping/mapping_accum_text.h"
#include "app/mapping/mapping_rows.h"

namespace corvale::mapping {
namespace {

// Gives the same contents on each call, so a test can write one instance and compare with another;
// the budget alone changes which thinnings the tracks still hold. The counters get distinct
// numbers, so two fields swapped on the way through a file would show.
MapAccumulator sample_accumulator(std::size_t budget = simplify::NO_BUDGET) {
  MapAccumulator accum;
  accum.tracks = RobotTracks(budget);
  accum.grid = std::make_unique<analysis::IncrementalGrid>(
      analysis::GridOptions{.cell_size = 1.5, .extra_fields = extra_fields(), .outages = {{100.0, 160.5}}});
  std::vector<analysis::GridSample> samples;
  // Status 5 falls on every third sample (0, 3, 6 and so on) and 4 on the others. Only extras 0
  // and 3 hold values, so the rest test that an absent reading stays absent. Steps such as 0.37
  // and 1.0 / 3.0 have no exact binary form, so a writer that shortened its numbers would fail the
  // exact comparisons.
  for (int i = 0; i < 40; ++i) {
    std::vector<std::optional<double>> extras(MAP_EXTRA_FIELDS.size());
    extras[0] = 0.1 * i;
    extras[3] = i % 2 ? 100.0 : 0.0;
    samples.emplace_back(i * 0.37, 1.0 / 3.0, i % 3 ? 4 : 5, 20, 1000.0 + i * 7.1, extras);
  }
  accum.grid->add(samples);
  for (analysis::EastNorth point : std::vector<analysis::EastNorth>{{0.1, 0.2}, {1e-7, -3.0}, {12.0, 1.0 / 3.0}, {-0.0, 1e21}}) {
    accum.tracks.add("SN1", point);
  }
  // Past a chunk, with wiggles kept at one tolerance and not the other, then a jump; a second
  // robot in between.
  for (std::size_t i = 0; i < simplify::CHUNK + 40; ++i) {
    // The 0.7 zigzag is wider than the finer tolerance of 0.5, so these points survive that
    // thinning and later take the robot past a budget of 1000. The other robot gets one point in a
    // hundred and stays small.
    accum.tracks.add("SN1", {20.0 + i * 0.5, i % 2 ? 0.7 : 0.0});
    if (i % 100 == 0) accum.tracks.add("", {-5.0 - i * 0.01, 40.0});
  }
  accum.tracks.add("SN1", {5.0, 5.0});
  accum.first_ts = 1000.0;
  accum.fit = analysis::FrameFit{5.25, -3.125, 0.1, 0.2, 31};
  accum.strong_n = 7;
  accum.strong_total = 9;
  accum.simulated = true;
  accum.last_id = 123456;
  return accum;
}

// The robot count is an ASSERT because the loop indexes got by the length of want. A failed ASSERT
// leaves this helper but not the calling test, which goes on with its next line. Robots are
// compared in order, and k runs over the tolerances, so the spent flag and the points are checked
// for each thinning.
void expect_same_tracks(const RobotTracks& got, const RobotTracks& want) {
  ASSERT_EQ(got.robots().size(), want.robots().size());
  for (std::size_t i = 0; i < want.robots().size(); ++i) {
    EXPECT_EQ(got.robots()[i].serial, want.robots()[i].serial);
    EXPECT_EQ(got.robots()[i].track.settled(), want.robots()[i].track.settled());
    EXPECT_EQ(got.robots()[i].track.open(), want.robots()[i].track.open());
    for (std::size_t k = 0; k < want.robots()[i].track.settled().size(); ++k) {
      EXPECT_EQ(got.robots()[i].track.spent(k), want.robots()[i].track.spent(k));
      EXPECT_EQ(got.robots()[i].track.points_at(k), want.robots()[i].track.points_at(k));
    }
  }
}

TEST(AccumText, ReadsBackExactlyWhatWasWritten) {
  MapAccumulator accum = sample_accumulator();
  // The origin comes back rounded to seven decimals: 45.123456789 is expected below as 45.1234568.
  AccumKey key = AccumKey::make("corvale.db", "", 1.5, {45.123456789, -90.987654321});
  const std::string bytes = accum_bytes(key, accum, 40);
  SavedAccum saved = accum_from_bytes(bytes, simplify::NO_BUDGET);
  EXPECT_EQ(saved.version, ACCUM_VERSION);
  EXPECT_EQ(saved.key, Json::array({"corvale.db", "", 1.5, 45.1234568, -90.9876543}));
  EXPECT_EQ(saved.fingerprint, 40);
  ASSERT_EQ(saved.accum.tracks.robots().size(), 2u);
  ASSERT_EQ(saved.accum.tracks.robots()[0].track.settled().size(), 2u);
  expect_same_tracks(saved.accum.tracks, accum.tracks);
  EXPECT_EQ(saved.accum.tracks.path(4000), accum.tracks.path(4000));
  EXPECT_EQ(saved.accum.grid->state(), accum.grid->state());
  EXPECT_EQ(saved.accum.fit, accum.fit);
  EXPECT_EQ(saved.accum.first_ts, 1000.0);
  EXPECT_EQ(saved.accum.strong_n, 7);
  EXPECT_EQ(saved.accum.strong_total, 9);
  EXPECT_TRUE(saved.accum.simulated);
  EXPECT_EQ(saved.accum.last_id, 123456);

  // Read a few bytes at a time, as a stream gives them.
  std::string_view left = bytes;
  // Seven bytes a call is less than one eight-byte double, so numbers are split across reads and
  // the reader has to gather them. Once left is empty the callback returns 0, which marks the end.
  // left is a view into bytes, so bytes has to outlive this call.
  SavedAccum trickled = read_accum(
      [&left](char* buffer, std::size_t size) {
        const std::size_t taken = std::min({size, left.size(), std::size_t{7}});
        std::copy_n(left.data(), taken, buffer);
        left.remove_prefix(taken);
        return taken;
      },
      simplify::NO_BUDGET);
  expect_same_tracks(trickled.accum.tracks, accum.tracks);

  // An absent fit and an absent fingerprint have to come back absent, not as zeros.
  accum.fit.reset();
  EXPECT_EQ(accum_from_bytes(accum_bytes(key, accum, std::nullopt), simplify::NO_BUDGET).accum.fit, std::nullopt);
  EXPECT_EQ(accum_from_bytes(accum_bytes(key, accum, std::nullopt), simplify::NO_BUDGET).fingerprint, std::nullopt);
}

// The wiggles of the first robot pass a budget of 1000 points at the finer tolerance, so both
// robots spend it: the file says so and keeps the count, and reads back for that budget or a
// smaller one, never a larger, whose path could be due there.
TEST(AccumText, WritesASpentToleranceAsSuch) {
  const std::size_t budget = 1000;
  MapAccumulator accum = sample_accumulator(budget);
  AccumKey key = AccumKey::make("corvale.db", "", 1.5, {45, -90});
  const std::string bytes = accum_bytes(key, accum, 40);
  // The header ends at the first newline and binary data follows, so the rest is cut off before
  // parsing.
  const Json head = json_text::parse(bytes.substr(0, bytes.find('\n')));
  EXPECT_EQ(head["accum"]["budget"], budget);
  for (std::size_t i = 0; i < 2; ++i) {
    const simplify::ThinnedTrack& track = accum.tracks.robots()[i].track;
    ASSERT_TRUE(track.spent(0));
    ASSERT_FALSE(track.spent(1));
    // For the spent tolerance the header holds the point count and a settled size of 0, as no
    // strokes are written for it. The coarser tolerance is not spent and has null in the same
    // place.
    EXPECT_EQ(head["accum"]["tracks"][i]["spent"], Json::array({track.settled_points(0), nullptr}));
    EXPECT_EQ(head["accum"]["tracks"][i]["settled"][0], 0);
  }
  EXPECT_GT(accum.tracks.robots()[0].track.settled_points(0), budget);
  EXPECT_LT(accum.tracks.robots()[1].track.settled_points(0), budget) << "spent as part of the whole";

  SavedAccum saved = accum_from_bytes(bytes, budget);
  EXPECT_EQ(saved.accum.tracks.budget(), budget);
  expect_same_tracks(saved.accum.tracks, accum.tracks);
  // The budget asked for at the read wins over the one in the file: bytes written at 1000 and read
  // at 999 give tracks that report 999.
  EXPECT_EQ(accum_from_bytes(bytes, budget - 1).accum.tracks.budget(), budget - 1);
  EXPECT_THROW(accum_from_bytes(bytes, budget + 1), ValueError);
  EXPECT_THROW(accum_from_bytes(accum_bytes(key, sample_accumulator(), 40), budget).accum.tracks.path(0),
               std::logic_error)
      << "a track is never asked past its budget";
  // A file kept for no budget serves any, spending at once what passes it.
  SavedAccum tightened = accum_from_bytes(accum_bytes(key, sample_accumulator(), 40), budget);
  // accum had the budget from its first point, so equality here means that applying it late, at
  // the read, ends in the same state as having it all along.
  expect_same_tracks(tightened.accum.tracks, accum.tracks);
}

// Files of the layouts that held one path as JSON text: every point and a count of positioned
// rows, or the thinned track and the edit count. They load for a view of one robot, whose track
// they become; a view of every robot is built again.
TEST(AccumText, ReadsTheSinglePathLayoutsForOneRobot) {
  MapAccumulator accum = sample_accumulator();
  std::vector<analysis::EastNorth> points;
  for (int i = 0; i < 4000; ++i) points.push_back({i * 0.25, i % 7 == 0 ? 0.9 : 0.0});
  // In this layout the fingerprint is stored as rows, and the second entry of the key, SN1,
  // becomes the serial of the one track.
  Json full = {{"v", 3},
               {"key", Json::array({"corvale.db", "SN1", 1.5, 45.0, -90.0})},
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
  for (const auto& point : points) full["accum"]["path"].push_back(Json::array({point.east, point.north}));
  SavedAccum saved = accum_from_bytes(json_text::compact(full), simplify::NO_BUDGET);
  EXPECT_EQ(saved.version, 3);
  EXPECT_EQ(saved.fingerprint, 4000);
  ASSERT_EQ(saved.accum.tracks.robots().size(), 1u);
  EXPECT_EQ(saved.accum.tracks.robots()[0].serial, "SN1");
  // Adding the stored points to a track at load has to end where thinning the whole list at once
  // ends.
  EXPECT_EQ(saved.accum.tracks.path(4000), simplify::thin_path(points, 4000));
  EXPECT_EQ(saved.accum.grid->state(), accum.grid->state());

  simplify::ThinnedTrack track;
  track.add(points);
  // Version 4 is made from the version 3 document by swapping rows for edits, and the full path
  // for a track of settled strokes and open points.
  Json thinned = full;
  thinned["v"] = 4;
  thinned.erase("rows");
  thinned["edits"] = 12;
  thinned["accum"].erase("path");
  Json settled = Json::array();
  for (const simplify::Path& path : track.settled()) {
    Json list = Json::array();
    // A settled path may hold breaks, which are written as null; open points have none, so they
    // are written as plain pairs.
    for (const auto& point : path) list.push_back(point ? Json::array({point->east, point->north}) : Json(nullptr));
    settled.push_back(list);
  }
  Json open = Json::array();
  for (const auto& point : track.open()) open.push_back(Json::array({point.east, point.north}));
  thinned["accum"]["track"] = {{"tolerances", simplify::ThinnedTrack::tolerances()}, {"settled", settled}, {"open", open}};
  saved = accum_from_bytes(json_text::spaced(thinned), simplify::NO_BUDGET);
  EXPECT_EQ(saved.version, 4);
  EXPECT_EQ(saved.fingerprint, 12);
  EXPECT_EQ(saved.accum.tracks.path(4000), simplify::thin_path(points, 4000));
  EXPECT_NO_THROW(accum_from_bytes(json_text::write(thinned, {.indent = 1}), simplify::NO_BUDGET)) << "text with newlines in it";

  // file is a copy, so full is still good for the last check. An empty serial stands for every
  // robot, which a single path cannot represent.
  for (Json file : {full, thinned}) {
    file["key"][1] = "";
    EXPECT_ANY_THROW(accum_from_bytes(json_text::compact(file), simplify::NO_BUDGET));
  }
  full["accum"]["path"].push_back(nullptr);  // a full path has no breaks
  EXPECT_ANY_THROW(accum_from_bytes(json_text::compact(full), simplify::NO_BUDGET));
}

TEST(AccumText, RefusesAnyOtherLayout) {
  MapAccumulator accum = sample_accumulator();
  AccumKey key = AccumKey::make("corvale.db", "", 1.5, {45, -90});
  const std::string bytes = accum_bytes(key, accum, 40);
  // Offset of the first binary byte; cutting 16 bytes after it leaves a whole header with too
  // little data behind it.
  const std::size_t line = bytes.find('\n') + 1;
  // Swaps the first match only, so an edit to a track's fields lands in the first track unless the
  // text is found only in another, as the empty serial is. When the text is not found, find
  // returns npos and replace throws std::out_of_range, so an edit that no longer matches the
  // header fails the test instead of passing unnoticed.
  auto replaced = [&](const std::string& from, const std::string& to) {
    std::string copy = bytes;
    copy.replace(copy.find(from), from.size(), to);
    return copy;
  };
  std::string nan_opened = bytes;  // a break inside the open chunk of the last track
  // Eight 0xff bytes read as a NaN double, so the last 16 bytes become one point with both
  // coordinates NaN.
  for (std::size_t i = nan_opened.size() - 16; i < nan_opened.size(); ++i) nan_opened[i] = '\xff';
  // Apart from the bare list, each entry is the good file with one change: a header field, the
  // length of the binary part or its last point. The 60000 nested brackets check that great depth
  // ends in an exception and not in an exhausted stack, and 1e999 is beyond the range of a double.
  const std::string broken[] = {
      replaced("\"v\":6", "\"v\":4"),
      replaced("\"v\":6", "\"v\":5"),  // every tolerance kept: built again
      replaced("\"v\":6", "\"v\":7"),
      replaced("\"budget\":null,", ""),
      replaced("\"spent\":[null,", "\"spent\":["),
      replaced("\"spent\":[null,null]", "\"spent\":[null,9]"),  // the coarsest thinning is never spent
      replaced("\"spent\":[null,", "\"spent\":[3,"),           // strokes kept at a spent thinning
      replaced("\"last_id\":123456,", ""),  // written before folds went by row id
      replaced("\"open\":", "\"opened\":"),
      replaced("\"tolerances\":[0.5,", "\"tolerances\":[0.4,"),
      replaced("\"settled\":[", "\"settled\":[1,"),
      replaced("\"open\":", "\"open\":99999,\"was\":"),  // longer than a chunk
      replaced("\"serial\":\"\"", "\"serial\":\"SN1\""),  // two tracks of one robot
      bytes.substr(0, line + 16),
      bytes.substr(0, bytes.size() - 1),
      bytes + std::string(16, '\0'),
      nan_opened,
      "[]\n",
      replaced("\"edits\":40", "\"edits\":40,\"deep\":" + std::string(60000, '[') + std::string(60000, ']')),
      replaced("\"edits\":40", "\"edits\":1e999"),
  };
  for (const std::string& bad : broken) EXPECT_ANY_THROW(accum_from_bytes(bad, simplify::NO_BUDGET)) << bad.substr(0, 120);
  // The unchanged bytes still load, so the throws above come from the edits.
  EXPECT_NO_THROW(accum_from_bytes(bytes, simplify::NO_BUDGET));
}

// The tag is part of the cache file's name, so it is compared with fixed text: if the same view
// gave another tag, files already saved would no longer be found. It is made from the recording,
// the serial and the cell size, without the origin.
TEST(AccumTag, NamesTheViewNotTheOrigin) {
  EXPECT_EQ(accum_tag("corvale.db", "", 2.0), "54da033dfd1619b0");
  EXPECT_EQ(accum_tag("/data/corvale.db", "SN1", 1.5), "331774e5ab417d4c");
  AccumKey a = AccumKey::make("corvale.db", "", 2.0, {45.0, -90.0});
  // A difference in the fifth decimal survives the rounding to seven, so the keys differ while the
  // view stays the same.
  AccumKey b = AccumKey::make("corvale.db", "", 2.0, {45.00001, -90.0});
  EXPECT_TRUE(a.same_view(b));
  EXPECT_NE(a, b);
  EXPECT_FALSE(a.same_view(AccumKey::make("corvale.db", "", 2.5, {45.0, -90.0})));
}

}  // namespace
}  // namespace corvale::mapping
