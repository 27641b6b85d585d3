/*
 * Checks how the yard's frame is worked out from recorded positions, how it is held between calls,
 * and how a photo's box follows from it. The fixture runs the real SQL on an in-memory database
 * and records each statement, since the number of queries tells a held frame from a refitted one:
 * one query looks at newer rows, and a refit takes more. The later tests are plain geometry, with
 * boxes built from metres around one latitude and measured back in metres.
 */
#include "app/outside/aerial.h"

#include <cmath>
#include <fstream>

#include <gtest/gtest.h>

#include "app/base/json_text.h"
#include "app/store/sqlite.h"
#include "tests/fakes/temp_dir.h"

namespace corvale::aerial {
namespace {

constexpr double LAT = 45.2083;
constexpr double LON = -90.3905;
// Degrees of longitude per metre at LAT.
const double LON_PER_M = 1.0 / (METRES_PER_DEGREE * std::cos(LAT * M_PI / 180.0));

// A recording's positioned samples in memory, and the queries run on it.
class Positions : public ::testing::Test {
 protected:
  Positions() : db_(":memory:", {}) {
    db_.exec(
        "CREATE TABLE samples (id INTEGER PRIMARY KEY, ts REAL NOT NULL, serial TEXT, latitude REAL, "
        "longitude REAL, gga_quality INTEGER)");
  }
  // Takes metres east and north of LAT, LON and stores degrees, so tests can speak in metres. The
  // default quality of 4 is an RTK fixed position in the GGA numbering; 5 is RTK float.
  void add(double ts, double east_m, double north_m, int quality = 4, const char* serial = "SN1") {
    db_.query("INSERT INTO samples (ts, serial, latitude, longitude, gga_quality) VALUES (?, ?, ?, ?, ?)",
              {ts, serial, LAT + north_m / METRES_PER_DEGREE, LON + east_m * LON_PER_M, quality});
  }
  // A 95 m square yard of 1000 fixes.
  void yard(double ts = 100.0, int quality = 4) {
    // A grid of 40 columns by 25 rows, one fix a second. Column 39 and row 24 both fall at 95 m,
    // so the extent is exactly 95 m each way; by default the times run from 100 to 1099.
    for (int i = 0; i < 1000; ++i) add(ts + i, (i % 40) * 95.0 / 39.0, (i / 40) * 95.0 / 24.0, quality);
  }
  // Notes each statement before running it. The function refers to the fixture, so it is only good
  // while the test lasts.
  storage::QueryFn query() {
    return [this](std::string_view sql, const storage::Params& params) {
      queries.emplace_back(sql);
      return db_.query(sql, params);
    };
  }
  // The positions of one robot.
  static Selection of(const std::string& serial) { return storage::reads::frame_selection(serial); }
  std::vector<std::string> queries;
  sqlite::Connection db_;
};

// The fix 1000 m east would stretch the frame more than tenfold. It is counted in `dropped` and
// left out of `n`, and the box comes back to the grid's own edges.
TEST_F(Positions, AnImpossibleFixFarOutIsDroppedAndTheFrameIsTheYardsOwnExtent) {
  yard();
  add(2000.0, 1000.0, 0.0);
  std::optional<Frame> frame = robust_bounds(query());
  ASSERT_TRUE(frame);
  EXPECT_EQ(frame->dropped, 1);
  EXPECT_EQ(frame->n, 1000);
  EXPECT_NEAR(frame->box.south, LAT, 1e-9);
  EXPECT_NEAR(frame->box.north, LAT + 95.0 / METRES_PER_DEGREE, 1e-9);
  EXPECT_NEAR(frame->box.east, LON + 95.0 * LON_PER_M, 1e-9);
  // Two aggregate passes, never the rows themselves.
  ASSERT_EQ(queries.size(), 2u);
  for (const std::string& sql : queries) EXPECT_NE(sql.find("COUNT(*)"), std::string::npos) << sql;
}

// With no spread at all, any distance limit taken from the spread would be zero; the five equal
// fixes must still all be kept, giving a box without size.
TEST_F(Positions, IdenticalPositionsFrameThatPointAndNoRowsFrameNothing) {
  EXPECT_FALSE(robust_bounds(query()));
  for (int i = 0; i < 5; ++i) add(i, 10.0, 20.0);
  std::optional<Frame> frame = robust_bounds(query());
  ASSERT_TRUE(frame);
  EXPECT_EQ(frame->dropped, 0);
  EXPECT_DOUBLE_EQ(frame->box.south, frame->box.north);
  EXPECT_DOUBLE_EQ(frame->box.west, frame->box.east);
  // The caller's condition narrows the rows.
  EXPECT_FALSE(robust_bounds(query(), of("other")));
}

// Newer fixes are compared with the held box with some slack: 1 m outside is let pass and 10 m is
// not. The slack saves a full pass over the rows each time a robot strays slightly over the edge.
TEST_F(Positions, AHeldFrameIsReusedForFixesJustOutsideAndRefittedFarOutside) {
  HeldFrames frames;
  yard();
  const std::vector<std::string> key{"local", "SN1"};
  std::optional<Frame> first = frames.yard_frame(query(), key, of("SN1"), {}, 0.0);
  ASSERT_TRUE(first);

  // Two hours on, a fix 1 m north of the frame still fits it: one query, the same box.
  add(5000.0, 50.0, 96.0);
  // Cleared so that the count covers the next call alone.
  queries.clear();
  std::optional<Frame> again = frames.yard_frame(query(), key, of("SN1"), {}, 7200.0);
  EXPECT_EQ(again, first);
  EXPECT_EQ(queries.size(), 1u);

  // 10 m out does not: the frame is refitted and takes the new fix in.
  add(6000.0, 50.0, 105.0);
  std::optional<Frame> refit = frames.yard_frame(query(), key, of("SN1"), {}, 7300.0);
  ASSERT_TRUE(refit);
  // The new fix lies 10 m beyond the old edge at 95 m, so the refitted edge must have moved by
  // more than 9.
  EXPECT_GT(refit->box.north, first->box.north + 9.0 / METRES_PER_DEGREE);
}

// A frame is normally fitted to quality 4 alone. When no such rows exist, all positions are used,
// so a yard recorded only in float still gets its frame.
TEST_F(Positions, OnlyFloatFixesFrameFromAllPositions) {
  HeldFrames frames;
  yard(100.0, 5);
  std::optional<Frame> frame = frames.yard_frame(query(), {"local", ""}, {}, {}, 0.0);
  ASSERT_TRUE(frame);
  EXPECT_EQ(frame->n, 1000);
}

TEST_F(Positions, TheFrameFileIsReadOnceAndAnEditedConditionIsRefittedWithoutRunningIt) {
  testing::TempDir dir;
  const std::filesystem::path file = dir.path() / "yardframe.json";
  yard();
  {
    // In its own scope, so the frames held in memory are gone before the file is read and the next
    // object has to start from the file.
    HeldFrames frames;
    ASSERT_TRUE(frames.yard_frame(query(), {"local", "SN1"}, of("SN1"), file, 0.0));
  }
  Json kept = *json_text::parse_file(file);
  ASSERT_TRUE(kept.contains("local|SN1"));
  // The serial stays a bound parameter, so the stored text holds only a placeholder for it.
  EXPECT_EQ(kept["local|SN1"]["where"], " AND gga_quality = 4 AND serial IS ?");

  // A restarted service answers from the file with one query over newer rows.
  {
    HeldFrames frames;
    queries.clear();
    ASSERT_TRUE(frames.yard_frame(query(), {"local", "SN1"}, of("SN1"), file, 10.0));
    EXPECT_EQ(queries.size(), 1u);
  }

  // An entry whose condition is not one this code builds is refitted; its text never runs.
  kept["local|SN1"]["where"] = " OR 1=1; DROP TABLE samples; --";
  // A north edge at 89° marks the edited entry: had its box been used, the check for less than 46°
  // would fail.
  kept["local|SN1"]["box"]["b"] = 89.0;
  std::ofstream(file) << json_text::spaced(kept);
  HeldFrames frames;
  queries.clear();
  std::optional<Frame> frame =
      frames.yard_frame(query(), {"local", "SN1"}, of("SN1"), file, 10.0);
  ASSERT_TRUE(frame);
  EXPECT_LT(frame->box.north, 46.0);
  for (const std::string& sql : queries) EXPECT_EQ(sql.find("DROP"), std::string::npos) << sql;
  // The refit also writes the entry back with the condition the code builds itself, replacing the
  // edited text.
  EXPECT_EQ(json_text::parse_file(file).value()["local|SN1"]["where"], " AND gga_quality = 4 AND serial IS ?");
}

TEST_F(Positions, AFrameFileWrittenByAnEarlierReleaseIsTrustedAsItStands) {
  // The file keeps each entry's condition text; an earlier release's text must still match the
  // selection it stood for, or every held frame would be refitted after an upgrade.
  struct Case {
    std::vector<std::string> key;
    std::optional<std::string> serial;
    const char* where;
  };
  // Each selection appears with two texts, with and without the quality condition, because a frame
  // may have been fitted to fixed positions or to all of them.
  const Case cases[] = {{{"local", "SN1"}, "SN1", " AND gga_quality = 4 AND serial IS ?"},
                        {{"local", "SN1"}, "SN1", " AND serial IS ?"},
                        {{"wall", ""}, std::nullopt, " AND gga_quality = 4"},
                        {{"wall", ""}, std::nullopt, ""}};
  testing::TempDir dir;
  const std::filesystem::path file = dir.path() / "yardframe.json";
  yard();
  for (const Case& c : cases) {
    // Edges at 1 to 4 degrees are nowhere near the yard in the table, so getting them back proves
    // that the frame came from the file.
    Json box = {{"a", 1.0}, {"b", 2.0}, {"c", 3.0}, {"d", 4.0}, {"n", 7}, {"dropped", 0}};
    // `last_ts` lies far beyond the yard's last fix at 1099, so the query for newer rows finds
    // none and nothing calls for a refit.
    Json kept = {{c.key[0] + "|" + c.key[1], {{"at", 0.0}, {"box", box}, {"where", c.where}, {"last_ts", 1e9}}}};
    std::ofstream(file) << json_text::spaced(kept);
    HeldFrames frames;
    queries.clear();
    std::optional<Frame> frame = frames.yard_frame(query(), c.key, storage::reads::frame_selection(c.serial), file, 10.0);
    ASSERT_TRUE(frame) << c.where;
    EXPECT_EQ(frame->box, (Box{1.0, 2.0, 3.0, 4.0})) << c.where;
    EXPECT_EQ(queries.size(), 1u) << c.where;  // the newer rows only, no refit
  }
}

// The first part of the key is enough to forget its frames. The other key still answers with one
// query, while the forgotten one has to be fitted again.
TEST_F(Positions, ForgettingByPrefixDropsOnlyThoseKeys) {
  HeldFrames frames;
  yard();
  frames.yard_frame(query(), {"local", "SN1"}, {}, {}, 0.0);
  frames.yard_frame(query(), {"wall", ""}, {}, {}, 0.0);
  frames.forget_frames("local");
  queries.clear();
  frames.yard_frame(query(), {"wall", ""}, {}, {}, 1.0);
  EXPECT_EQ(queries.size(), 1u);  // still held
  queries.clear();
  frames.yard_frame(query(), {"local", "SN1"}, {}, {}, 1.0);
  EXPECT_GT(queries.size(), 1u);  // refitted
}

// These two turn a box back into metres. East-west uses the cosine at the box's middle latitude,
// so a box made with the cosine at LAT comes out slightly off, hence the half-metre tolerance.
double ns_metres(const Box& box) { return (box.north - box.south) * METRES_PER_DEGREE; }
double ew_metres(const Box& box) {
  return (box.east - box.west) * METRES_PER_DEGREE * std::cos((box.south + box.north) / 2.0 * M_PI / 180.0);
}

// The longer side with its margin sets the size: 300 m becomes 336 m, and the square takes that
// both ways. At 16 to 9 the height is 336 / (16 / 9) = 189 m, still more than the 112 m the yard
// needs north-south.
TEST(PhotoBox, TheYardFitsWhateverTheShape) {
  // 100 m north-south, 300 m east-west.
  const Box yard{LAT, LAT + 100.0 / METRES_PER_DEGREE, LON, LON + 300.0 * LON_PER_M};
  Box square = square_bbox(yard);
  EXPECT_NEAR(ns_metres(square), 336.0, 0.5);
  EXPECT_NEAR(ew_metres(square), 336.0, 0.5);
  Box wide = square_bbox(yard, MARGIN, 16.0 / 9.0);
  EXPECT_NEAR(ns_metres(wide), 189.0, 0.5);
  EXPECT_NEAR(ew_metres(wide), 336.0, 0.5);
  EXPECT_NEAR(box_aspect(wide), 16.0 / 9.0, 1e-3);
  // An extreme shape is held at MAX_ASPECT.
  EXPECT_NEAR(box_aspect(square_bbox(yard, MARGIN, 10.0)), MAX_ASPECT, 1e-9);
}

// The two uses of an offset have opposite signs: 41.5 m north moves the requested box 41.5 m
// south, while the placement adds the offset to where the picture is drawn. Changing one sign
// alone would double the error instead of cancelling it.
TEST(PhotoBox, TheOffsetMovesTheBoxBackAndThePlacementForward) {
  const Box box{LAT, LAT + 0.001, LON, LON + 0.001};
  Box moved = shifted(box, 0.0, 41.5);
  EXPECT_NEAR(moved.south, box.south - 41.5 / METRES_PER_DEGREE, 1e-12);
  EXPECT_NEAR(moved.north, box.north - 41.5 / METRES_PER_DEGREE, 1e-12);
  EXPECT_DOUBLE_EQ(moved.west, box.west);
  // An offset that is not a number leaves the box as it is, so NaN never reaches the coordinates.
  EXPECT_EQ(shifted(box, NAN, 3.0), box);
  EXPECT_EQ(yard_box(box, 0.0, 0.0, MARGIN, 1.0), square_bbox(box));

  // The origin is the box's own south-west corner, so the near edges come out as the bare offset,
  // 2 and -3.
  Placement at = placement({LAT, LON}, box, 2.0, -3.0);
  EXPECT_NEAR(at.east0, 2.0, 1e-6);
  EXPECT_NEAR(at.north0, -3.0, 1e-6);
  EXPECT_NEAR(at.north1, 0.001 * METRES_PER_DEGREE - 3.0, 1e-6);
}

// The word is read without regard to case or outer spaces, and an unknown or empty one falls back
// to MARGIN.
TEST(PhotoBox, WallMarginAndOffset) {
  EXPECT_DOUBLE_EQ(wall_margin(" Closer "), 0.85);
  EXPECT_DOUBLE_EQ(wall_margin("wider"), 1.5);
  EXPECT_DOUBLE_EQ(wall_margin("closest"), 0.65);
  EXPECT_DOUBLE_EQ(wall_margin("zoomed"), MARGIN);
  EXPECT_DOUBLE_EQ(wall_margin(""), MARGIN);
  EXPECT_EQ(wall_offset({{3.0, 4.0}}), std::pair(3.0, 4.0));
  // An offset of 3, 4 together with 0, 0 gives no shift, the same as an empty list.
  EXPECT_EQ(wall_offset({{3.0, 4.0}, {0.0, 0.0}}), std::pair(0.0, 0.0));
  EXPECT_EQ(wall_offset({}), std::pair(0.0, 0.0));
}

// Map points are metres east and north of the origin. The one 5000 m out is dropped and counted,
// so the box ends at 60 m north. With no points there is no box.
TEST(PhotoBox, MapPointsFarFromTheDrivenYardAreDroppedAndCounted) {
  const Box driven{LAT, LAT + 0.001, LON, LON + 0.001};
  auto [box, dropped] = map_bounds({{{0.0, 0.0}, {40.0, 60.0}}, {{5000.0, 10.0}}}, {LAT, LON}, driven);
  ASSERT_TRUE(box);
  EXPECT_EQ(dropped, 1);
  EXPECT_NEAR(box->north, LAT + 60.0 / METRES_PER_DEGREE, 1e-9);
  EXPECT_FALSE(map_bounds({}, {LAT, LON}, driven).first);
  // The map's 40 by 60 m lies inside the driven box, about 111 m tall and 78 m wide, so joining
  // the two changes nothing.
  EXPECT_EQ(widen(driven, *box), (Box{LAT, LAT + 0.001, LON, LON + 0.001}));
}

}  // namespace
}  // namespace corvale::aerial
