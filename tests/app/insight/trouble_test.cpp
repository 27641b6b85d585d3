/*
 * Checks how samples are turned into trouble spots: they are grouped into cells and visits, each
 * visit is judged, and cells that are bad often enough become spots with a kind, a size and a
 * sentence. A small builder produces the samples on one running clock, so the order of its calls
 * is the order in time. Most tests feed its output to the finder and compare the spots, while the
 * last ones check area lookup, compass words and categories directly.
 */
#include "app/insight/trouble.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

namespace corvale::trouble {
namespace {

// Builds samples visit by visit; visits are 100 s apart, samples 1 s apart.
class Visits {
 public:
  using Shape = std::function<void(Sample&, int index)>;

  // The shape runs after the defaults, so it can override any of them; without one, each sample
  // has status 4, which counts as a good fix. The chained calls return the builder itself, so a
  // temporary one works as long as its samples are used in the same expression.
  Visits& visit(double east, double north, int count, const Shape& shape = {}) {
    for (int i = 0; i < count; ++i) {
      Sample s;
      s.ts = t_;
      s.east = east;
      s.north = north;
      s.rtk_status = 4;
      if (shape) shape(s, i);
      samples_.push_back(s);
      t_ += 1.0;
    }
    // The clock has already moved 1 s past the last sample, so the next visit begins 101 s after
    // it. That pause is what makes the finder count a new visit.
    t_ += 100.0;
    return *this;
  }
  // The same visit `times` over.
  Visits& repeat(int times, double east, double north, int count, const Shape& shape) {
    for (int i = 0; i < times; ++i) visit(east, north, count, shape);
    return *this;
  }
  // `bad` of `total` visits of the cell around (east, north) with no fix at all.
  Visits& visits(double east, double north, int total, int bad) {
    // The bad visits come first. With total 3 and bad 2, visits 0 and 1 get status 1 throughout
    // and visit 2 gets status 4.
    for (int v = 0; v < total; ++v) visit(east, north, 10, [&](Sample& s, int) { s.rtk_status = v < bad ? 1 : 4; });
    return *this;
  }
  const std::vector<Sample>& samples() const { return samples_; }
  double now() const { return t_; }

 private:
  std::vector<Sample> samples_;
  double t_ = 1000.0;
};

TEST(Find, ASpotMustRecurOnMostOfAtLeastThreeVisits) {
  // Two bad visits out of two are too few visits, and one out of three is not most of them. Two
  // out of three meets both conditions.
  EXPECT_TRUE(find(Visits().visits(1, 1, 2, 2).samples(), 2.0).empty());
  EXPECT_TRUE(find(Visits().visits(1, 1, 3, 1).samples(), 2.0).empty());
  std::vector<Spot> spots = find(Visits().visits(1, 1, 3, 2).samples(), 2.0);
  ASSERT_EQ(spots.size(), 1u);
  EXPECT_EQ(spots[0].kind, LOST_FIX);
  EXPECT_EQ(spots[0].passes, 3);
  EXPECT_EQ(spots[0].bad_passes, 2);
  // The wording says "last 3" when some visits were good and drops "last" when all were bad.
  EXPECT_EQ(spots[0].sentence("metric"), "a 2.0 m patch lost its GPS fix on 2 of its last 3 visits");
  std::vector<Spot> all_bad = find(Visits().visits(1, 1, 3, 3).samples(), 2.0);
  ASSERT_EQ(all_bad.size(), 1u);
  EXPECT_EQ(all_bad[0].sentence("metric"), "a 2.0 m patch lost its GPS fix on 3 of its 3 visits");
}

TEST(Find, VisitKinds) {
  struct Case {
    const char* name;
    Visits::Shape shape;
    std::optional<std::string_view> kind;  // absent: not a trouble spot
    int count = 51;                        // samples a visit, 1 s apart
  };
  // Every case is repeated for three identical visits, so only the judgement of a single visit
  // decides the outcome. 51 samples span 50 s, long enough for a stall. Five unfixed samples of 10
  // make a visit bad and 4 do not. Float readings must be more than half of the unfixed ones to
  // give APPROXIMATE: 4 of 6 does, 3 of 6 stays LOST_FIX.
  const Case cases[] = {
      {"50 s at no fix with the wheels still",
       [](Sample& s, int) {
         s.rtk_status = 0;
         s.wheel_left = s.wheel_right = 0.0;
       },
       STOPPED_NO_FIX},
      {"50 s at no fix without wheel speeds, not moving", [](Sample& s, int) { s.rtk_status = 0; }, STOPPED_NO_FIX},
      {"50 s at no fix while driving",
       [](Sample& s, int) {
         // Only one wheel reports a speed, and that is enough to count as driving.
         s.rtk_status = 0;
         s.wheel_left = 0.3;
       },
       LOST_FIX},
      {"50 s still with a fix", [](Sample& s, int) { s.wheel_left = s.wheel_right = 0.0; }, std::nullopt},
      {"6 of 10 unfixed, 3 of them float", [](Sample& s, int i) { s.rtk_status = i < 3 ? 5 : (i < 6 ? 1 : 4); },
       LOST_FIX, 10},
      {"6 of 10 unfixed, 4 of them float", [](Sample& s, int i) { s.rtk_status = i < 4 ? 5 : (i < 6 ? 1 : 4); },
       APPROXIMATE, 10},
      {"an absent status counts as not fixed",
       [](Sample& s, int i) {
         if (i < 5) s.rtk_status.reset();
       },
       LOST_FIX, 10},
      {"4 of 10 unfixed is not enough", [](Sample& s, int i) { s.rtk_status = i < 4 ? 1 : 4; }, std::nullopt, 10},
      {"heading untrustworthy on half", [](Sample& s, int i) { s.heading_trustworthy = i % 2 == 1; }, BAD_HEADING},
      {"stale corrections on half", [](Sample& s, int i) { s.rtcm_age = i % 2 == 0 ? 9.0 : 1.0; }, STALE_CORRECTIONS},
      {"corrections exactly 8 s old are not stale", [](Sample& s, int) { s.rtcm_age = 8.0; }, std::nullopt},
  };
  for (const Case& c : cases) {
    Visits v;
    v.repeat(3, 1, 1, c.count, c.shape);
    std::vector<Spot> spots = find(v.samples(), 2.0);
    if (!c.kind) {
      EXPECT_TRUE(spots.empty()) << c.name;
      continue;
    }
    ASSERT_EQ(spots.size(), 1u) << c.name;
    EXPECT_EQ(spots[0].kind, *c.kind) << c.name;
    // Stalled visits are counted separately, so the count is 3 for the stopped kind and 0 for the
    // others.
    EXPECT_EQ(spots[0].stopped, *c.kind == STOPPED_NO_FIX ? 3 : 0) << c.name;
  }
}

TEST(Find, AStallShorterThan45SecondsIsOnlyALostFix) {
  Visits v;
  // 45 samples at 1 s steps span only 44 s, just short of a stall.
  v.repeat(3, 1, 1, 45, [](Sample& s, int) {
    s.rtk_status = 0;
    s.wheel_left = 0.0;
  });
  std::vector<Spot> spots = find(v.samples(), 2.0);
  ASSERT_EQ(spots.size(), 1u);
  EXPECT_EQ(spots[0].kind, LOST_FIX);
  EXPECT_EQ(spots[0].category(), GPS);
}

TEST(Find, TouchingCellsFormOnePatchSizedByTheirCount) {
  Visits v;
  // With 1.5 m cells, 0.7 falls in the first cell and 2.2 in the second on both axes, so the two
  // cells touch only at a corner.
  v.visits(0.7, 0.7, 3, 3).visits(2.2, 2.2, 3, 3);  // diagonal neighbours with a 1.5 m cell
  std::vector<Spot> spots = find(v.samples(), 1.5);
  ASSERT_EQ(spots.size(), 1u);
  // Size is the side of a square with the same area as the cells: two give 1.5 * sqrt(2) = 2.12 m,
  // or about 7 ft. The position is the mean of the cell centres 0.75 and 2.25, which is 1.5;
  // averaging the samples would give 1.45.
  EXPECT_DOUBLE_EQ(spots[0].size_m, 1.5 * std::sqrt(2.0));
  EXPECT_DOUBLE_EQ(spots[0].east, 1.5);
  EXPECT_DOUBLE_EQ(spots[0].north, 1.5);
  EXPECT_EQ(spots[0].measures().size, "7 ft");
  EXPECT_EQ(spots[0].measures("metric").size, "2.1 m");
  EXPECT_EQ(spots[0].measures().away, std::nullopt);
}

TEST(Find, DockPlacesTheSentenceAndStalledVisitsAreSaid) {
  Visits v;
  // Status 2 counts as no fix, and a wheel speed of 0.001 still counts as standing still.
  v.repeat(3, 31, 41, 51, [](Sample& s, int) {
    s.rtk_status = 2;
    s.wheel_right = 0.001;
  });
  std::vector<Spot> spots = find(v.samples(), 2.0, Dock{1, 1});
  ASSERT_EQ(spots.size(), 1u);
  // The offset is 30 m east and 40 m north, so the distance is 50 m, or 164 ft.
  EXPECT_DOUBLE_EQ(*spots[0].distance_m, 50.0);  // (31, 41) from (1, 1)
  EXPECT_EQ(spots[0].bearing, "north-east");
  EXPECT_EQ(spots[0].sentence(),
            "a 7 ft patch about 164 ft north-east of the dock stopped, with no GPS fix on 3 of its 3 visits — the "
            "robot sat there without moving each time");
  EXPECT_EQ(spots[0].measures("metric").away, "50 m");
}

TEST(Find, PoorLockIsJudgedAgainstTheYardAndSortsLast) {
  Visits v;
  // The yard: strong readings in a clean cell far away.
  v.repeat(3, 41, 41, 100, [](Sample& s, int) { s.quality = 0.95; });
  // A cell with 25 quality readings, 4 above 0.9, over 3 visits.
  for (int i = 0; i < 3; ++i)
    v.visit(11, 11, i == 0 ? 9 : 8, [i](Sample& s, int k) { s.quality = (i == 0 && k < 4) ? 0.95 : 0.5; });
  // And an ordinary lost-fix spot elsewhere.
  v.visits(71, 71, 3, 2);
  // The poor-lock spot is bad on 3 of 3 visits and the lost-fix spot on 2 of 3, yet poor lock
  // still comes last, so kind outranks share here.
  std::vector<Spot> spots = find(v.samples(), 2.0);
  ASSERT_EQ(spots.size(), 2u);
  EXPECT_EQ(spots[0].kind, LOST_FIX);
  EXPECT_EQ(spots[1].kind, POOR_LOCK);
  EXPECT_EQ(spots[1].passes, 3);
  EXPECT_EQ(spots[1].bad_passes, 3);
  EXPECT_DOUBLE_EQ(*spots[1].strong_here, 4.0 / 25.0);
  // The yard figure includes this cell: (300 + 4) / (300 + 25) = 93.5%, printed as 94%. The
  // lost-fix visits set no quality and are not counted.
  EXPECT_NEAR(*spots[1].strong_yard, 304.0 / 325.0, 1e-12);
  EXPECT_EQ(spots[1].sentence("metric"),
            "a 2.0 m patch rarely gets a strong satellite lock — 16% of readings here, against 94% across the rest of "
            "the yard");
}

TEST(Find, PoorLockNeedsTwentyReadings) {
  Visits v;
  v.repeat(3, 41, 41, 100, [](Sample& s, int) { s.quality = 0.95; });
  // Three visits of 6 give 18 readings, below the 20 needed.
  v.repeat(3, 11, 11, 6, [](Sample& s, int) { s.quality = 0.5; });
  EXPECT_TRUE(find(v.samples(), 2.0).empty());
}

TEST(Find, PlanRowsLeaveOutSamplesOutsideAnyPlannedArea) {
  Visits v;
  v.visits(1, 1, 3, 3);
  std::map<std::int64_t, std::string> names{{7, "Front lawn"}};
  // One area report as the first visit began: every visit ends within 300 s of it.
  std::vector<PlanRow> fresh{{1000.0, 7}};
  // The samples run from 1000 to 1229, so the last is 229 s after the report.
  std::vector<Spot> spots = find(v.samples(), 2.0, std::nullopt, &names, &fresh);
  ASSERT_EQ(spots.size(), 1u);
  EXPECT_EQ(spots[0].area, "Front lawn");
  // A report 301 s before the first sample: every sample is more than 300 s after it.
  std::vector<PlanRow> stale{{1000.0 - 301.0, 7}};
  EXPECT_TRUE(find(v.samples(), 2.0, std::nullopt, &names, &stale).empty());
}

TEST(Find, LimitKeepsTheBest) {
  Visits v;
  // Spots at even i are bad on 3 of 3 visits and the others on 2 of 3. Three spots have a share of
  // 1.0, so a limit of 2 must leave only such spots.
  for (int i = 0; i < 5; ++i) v.visits(10.0 * i + 1, 1, 3, i % 2 == 0 ? 3 : 2);
  std::vector<Spot> spots = find(v.samples(), 2.0, std::nullopt, nullptr, nullptr, 2);
  ASSERT_EQ(spots.size(), 2u);
  EXPECT_EQ(spots[0].share(), 1.0);
  EXPECT_EQ(spots[1].share(), 1.0);
}

TEST(AreaLookup, CarriesTheNewestAreaForwardUntilStale) {
  // The rows are given out of time order, so the lookup cannot rely on the caller to sort them. An
  // age of exactly 300 s still counts (500 - 200), while 501 is too late and 40 comes before the
  // first row.
  AreaLookup lookup = area_lookup({{100, 3}, {50, 2}, {200, 4}});
  EXPECT_EQ(lookup(40, 300), std::nullopt);
  EXPECT_EQ(lookup(50, 300), 2);
  EXPECT_EQ(lookup(150, 300), 3);
  EXPECT_EQ(lookup(500, 300), 4);
  EXPECT_EQ(lookup(501, 300), std::nullopt);
}

TEST(BearingFrom, CompassWords) {
  // Each word covers 45 degrees centred on its direction, so north ends at 22.5 and the cases at
  // 22.4 and 22.6 sit on either side. Angles run clockwise from north, hence sine for east and
  // cosine for north.
  const std::tuple<double, double, const char*> cases[] = {
      {1, 1, "north-east"},
      {std::sin(22.4 * M_PI / 180), std::cos(22.4 * M_PI / 180), "north"},
      {std::sin(22.6 * M_PI / 180), std::cos(22.6 * M_PI / 180), "north-east"},
      {0, -3, "south"},
      {-2, 0, "west"},
      {-1, 1, "north-west"},
      {0, 5, "north"},
      {1, -1, "south-east"},
  };
  // Shifting both points by (10, 20) shows that the bearing depends on the difference, not on
  // absolute positions.
  for (const auto& [east, north, word] : cases) EXPECT_EQ(bearing_from(east + 10, north + 20, 10, 20), word);
}

TEST(Spot, CategoryOfAnUnknownKindIsGps) {
  Spot spot;
  spot.kind = "something new";
  EXPECT_EQ(spot.category(), GPS);
  spot.kind = std::string(APPROXIMATE);
  EXPECT_EQ(spot.category(), RTK);
}

}  // namespace
}  // namespace corvale::trouble
