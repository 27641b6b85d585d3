/*
 * Checks the conversions between latitude and longitude, east/north metres and robot coordinates,
 * then the two ways of tying a frame to data: a reference corner taken from rows and an offset
 * fitted from pairs. Robot x points west, so changing between robot and east/north coordinates
 * flips the sign of x before any offset is added.
 */
#include "analysis/local_frame.h"

#include <cmath>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "analysis/error.h"

namespace analysis {
namespace {

TEST(LocalFrame, ProjectionScalesLongitudeByTheReferenceLatitude) {
  EXPECT_EQ(gps_to_local_en(52.0, 13.0, 52.0, 13.0), (EastNorth{0.0, 0.0}));
  EastNorth north = gps_to_local_en(52.0, 13.0, 52.00001, 13.0);
  // 0.00001 degrees at 111320 m per degree is 1.1132 m.
  EXPECT_NEAR(north.north, 1.1132, 1e-9);
  EXPECT_EQ(north.east, 0.0);
  // The cosine of 60 degrees is 0.5, so the same step in longitude is half as long.
  EXPECT_NEAR(gps_to_local_en(60.0, 13.0, 60.0, 13.00001).east, 0.5566, 1e-9);
}

TEST(LocalFrame, ConversionsRoundTrip) {
  std::mt19937 rng(11);
  // Latitudes stop at 80 because the way back divides by their cosine, which nears zero at the
  // poles; longitudes stop short of the jump at 180.
  std::uniform_real_distribution<double> lat(-80, 80), lon(-179, 179), offset(-0.01, 0.01);
  for (int i = 0; i < 200; ++i) {
    double ref_lat = lat(rng), ref_lon = lon(rng), a = ref_lat + offset(rng), b = ref_lon + offset(rng);
    EastNorth en = gps_to_local_en(ref_lat, ref_lon, a, b);
    LatLon back = local_en_to_gps(ref_lat, ref_lon, en.east, en.north);
    EXPECT_NEAR(back.lat, a, 1e-11);
    EXPECT_NEAR(back.lon, b, 1e-11);
    // A robot point (x, y) is the east/north point (-x, y) of the same reference.
    EXPECT_EQ(local_to_gps(ref_lat, ref_lon, -en.east, en.north), local_en_to_gps(ref_lat, ref_lon, en.east, en.north));
  }
}

TEST(LocalFrame, RobotXGrowsWestward) {
  LatLon west = local_to_gps(45.0, 7.0, 10.0, 0.0);
  EXPECT_EQ(west.lat, 45.0);
  EXPECT_LT(west.lon, 7.0);
}

TEST(ReferencePoint, SouthWestCornerFromIndependentMinima) {
  std::vector<PositionRow> rows = {{10.0, std::nullopt}, {std::nullopt, 20.0}, {12.0, 19.5}};
  // Latitude comes from the first row and longitude from the third, so the corner need not be a
  // recorded position. A row lacking one coordinate still contributes the other.
  EXPECT_EQ(reference_point(rows), (LatLon{10.0, 19.5}));
  std::vector<PositionRow> no_latitude = {{std::nullopt, 20.0}};
  try {
    reference_point(no_latitude);
    FAIL();
  } catch (const AnalysisError& e) {
    EXPECT_STREQ(e.what(), "no positioned rows to take a reference from");
  }
  EXPECT_THROW(reference_point({}), corvale::ValueError);
}

TEST(FitLocalFrame, ExactSyntheticPairsFitWithNoError) {
  std::vector<FramePair> pairs;
  for (int i = 0; i < 40; ++i) {
    // Steps of 1.5 and 0.75 are exact in binary, so the fit can be compared for equality with zero
    // residuals.
    double x = i * 1.5 - 20, y = 7 - i * 0.75;
    pairs.push_back({x, y, -x + 5, y - 3});
  }
  pairs.push_back({1.0, std::nullopt, 2.0, 3.0});  // skipped
  std::optional<FrameFit> fit = fit_local_frame(pairs);
  ASSERT_TRUE(fit);
  // The count stays 40, as the incomplete pair is left out.
  EXPECT_EQ(*fit, (FrameFit{5.0, -3.0, 0.0, 0.0, 40}));
  EXPECT_TRUE(fit->trustworthy());
  // East is -2 + 5 = 3 and north is 1 - 3 = -2; to_robot must undo both steps.
  EXPECT_EQ(fit->to_en(2.0, 1.0), (EastNorth{3.0, -2.0}));
  EXPECT_EQ(fit->to_robot(3.0, -2.0), (RobotPoint{2.0, 1.0}));
}

TEST(FitLocalFrame, ResidualsAndAbsentInput) {
  std::vector<FramePair> pairs = {{0, 0, 1, 0}, {0, 0, -1, 0}};
  // The two east values cancel to an offset of 0, which leaves each pair 1 m off.
  EXPECT_EQ(fit_local_frame(pairs), (FrameFit{0.0, 0.0, 1.0, 1.0, 2}));
  EXPECT_EQ(fit_local_frame({}), std::nullopt);
  std::vector<FramePair> partial = {{std::nullopt, 0, 1, 0}, {0, 0, 1, std::nullopt}};
  EXPECT_EQ(fit_local_frame(partial), std::nullopt);
}

TEST(FrameFit, QualityThresholdsAreInclusive) {
  // The third member is the error in metres, the last the number of pairs: trustworthy needs at
  // most 2.0 from at least 30 pairs, usable at most 5.0 from at least one. The last case shows
  // that zero error from zero pairs is not usable.
  EXPECT_TRUE((FrameFit{0, 0, 2.0, 0, 30}).trustworthy());
  EXPECT_FALSE((FrameFit{0, 0, 2.0, 0, 29}).trustworthy());
  EXPECT_FALSE((FrameFit{0, 0, 2.01, 0, 30}).trustworthy());
  EXPECT_TRUE((FrameFit{0, 0, 0.0, 0, 1}).usable());
  EXPECT_TRUE((FrameFit{0, 0, 5.0, 0, 1}).usable());
  EXPECT_FALSE((FrameFit{0, 0, 5.01, 0, 1}).usable());
  EXPECT_FALSE((FrameFit{0, 0, 0.0, 0, 0}).usable());
}

}  // namespace
}  // namespace analysis
