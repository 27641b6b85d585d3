/*
 * Checks how the yard's frame is worked out, cached and widened by the stored map, with a fake
 * aerial service supplying the boxes. The service's list of asked serials tells a cached answer
 * from a new one. Mapped bounds need both a stored map and a recording from which the map's own
 * coordinates can be placed on the ground.
 */
#include "app/yard/yard_bounds.h"

#include <gtest/gtest.h>

#include "tests/app/yard/framing_fixture.h"
#include "tests/fakes/log_capture.h"

namespace corvale::testing {
namespace {

using pending::Bounds;

using YardBoundsTest = FramingTest;

TEST_F(YardBoundsTest, AnAbsentAnswerIsCachedForAnHourLikeAnyOther) {
  EXPECT_EQ(framing_->yard_bounds("SN1"), std::nullopt);
  // The first fix arrives: the photo stays unavailable until the entry is an hour old.
  aerial_.set_frame(YARD);
  clock_.advance(yard_bounds::BOUNDS_TTL_S - 1);
  EXPECT_EQ(framing_->yard_bounds("SN1"), std::nullopt);
  clock_.advance(1);
  ASSERT_TRUE(framing_->yard_bounds("SN1").has_value());
  EXPECT_EQ(framing_->yard_bounds("SN1")->b, YARD.b);
  // Five calls led to two asks: the first call, and the one made when the entry reached its full
  // hour. An absent answer is therefore a cached value and not a miss.
  EXPECT_EQ(aerial_.frames_asked(), (std::vector<std::string>{"SN1", "SN1"}));
}

TEST_F(YardBoundsTest, ClearingOrDroppingACoreFramesItAgain) {
  aerial_.set_frame(YARD);
  framing_->yard_bounds("SN1");
  framing_->yard_bounds("");
  framing_->cache().drop("SN1");
  framing_->yard_bounds("SN1");
  framing_->yard_bounds("");
  // Dropping SN1 leaves the entry for the empty serial in place, so the second call for that one
  // asks nothing.
  EXPECT_EQ(aerial_.frames_asked(), (std::vector<std::string>{"SN1", "", "SN1"}));
  framing_->cache().clear();
  framing_->yard_bounds("");
  EXPECT_EQ(aerial_.frames_asked().size(), 4u);
}

TEST_F(YardBoundsTest, DroppedFixesAreLogged) {
  Bounds framed = YARD;
  framed.dropped = 3;
  aerial_.set_frame(framed);
  LogCapture log;
  framing_->yard_bounds("SN1");
  framing_->yard_bounds("");
  EXPECT_TRUE(log.contains("map frame ignored 3 impossible fix(es) for SN1"));
  EXPECT_TRUE(log.contains("map frame ignored 3 impossible fix(es) for this robot"));
}

// A recording alone is enough for a reference but not for mapped bounds. SN9 has no recording, so
// it has no reference either.
TEST_F(YardBoundsTest, WithoutAStoredMapThereAreNoMappedBounds) {
  mow(writer_->start_session("SN1"), "SN1", MowPattern{.count = 200});
  EXPECT_EQ(framing_->mapped_bounds("SN1", YARD), std::nullopt);
  EXPECT_TRUE(framing_->reference("SN1").has_value());
  EXPECT_EQ(framing_->reference("SN9"), std::nullopt);
}

TEST_F(YardBoundsTest, TheStoredMapIsPlacedByTheFixedSamplesAndWidensTheFrame) {
  std::int64_t session = writer_->start_session("SN1");
  for (int i = 0; i < 40; ++i) {
    double east = i * 0.5;
    double north = (i % 7) * 1.5;
    // The map's x runs opposite to east and is shifted by 12, and y is north less 7. North varies
    // from 0 to 9 so the samples don't lie on one line, where a mirrored and an unmirrored
    // placement would fit equally well.
    row(session, 1'700'000'000.0 + i, "SN1", east, north, 4,
        {{"gga_quality", std::int64_t{4}}, {"x", -east + 12.0}, {"y", north - 7.0}});
  }
  // Undoing that shift puts the three corners at (0, 0), (20, 0) and (20, 12) in east and north.
  Json area = {
      {"id", 1},
      {"name", "lawn"},
      {"range", Json::array({{{"x", 12.0}, {"y", -7.0}}, {{"x", -8.0}, {"y", -7.0}}, {{"x", -8.0}, {"y", 5.0}}})}};
  store_->save_map({{"areas", Json::array({area})}}, "SN1");
  Bounds box{45.2, 45.3, -90.4, -90.3, std::nullopt};
  aerial_.set_mapped(box, 2);
  LogCapture log;
  std::optional<Bounds> mapped = framing_->mapped_bounds("SN1", YARD);
  ASSERT_TRUE(mapped.has_value());
  EXPECT_EQ(mapped->a, 45.2);
  // Shows that the stored area reached the aerial service, since the box itself is whatever the
  // fake was told to return.
  ASSERT_EQ(aerial_.zones_seen().size(), 1u);
  EXPECT_EQ(aerial_.zones_seen()[0].name, "lawn");
  EXPECT_TRUE(log.contains("map frame ignored 2 map point(s) implausibly far out for SN1"));
}

TEST(WallOffset, OneWatchedCoreGivesItsOwnOffsetSeveralGiveNone) {
  config::Settings settings;
  settings.set_aerial_offset("SN1", 1.5, -2.0);
  EXPECT_EQ(yard_bounds::wall_offset(settings, {"SN1"}), (std::pair{1.5, -2.0}));
  // SN1 has an offset of its own here, yet with two cores watched the result is zero and not the
  // offset of either.
  EXPECT_EQ(yard_bounds::wall_offset(settings, {"SN1", "SN2"}), (std::pair{0.0, 0.0}));
  EXPECT_EQ(yard_bounds::wall_offset(settings, {"SN2"}), (std::pair{0.0, 0.0}));
}

}  // namespace
}  // namespace corvale::testing
