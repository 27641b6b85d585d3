/*
 * Checks the helpers that turn robot data into something to show: picking a field by its path,
 * naming the network in use, and converting positions in metres around a reference point into GPS
 * and GeoJSON. They are plain functions of their arguments, so the tests need no cloud or clock.
 * The map tests build on the position conversion, with coordinates rounded to 7 decimals and
 * longitude first.
 */
#include "vandrel/device_helpers.h"

#include <cmath>

#include <gtest/gtest.h>

namespace vandrel {
namespace {

TEST(ExtractField, WalksADottedPath) {
  // A missing key, a null and a step through something that is not an object all give no value. An
  // object at the end of the path is returned whole.
  const std::pair<const char*, std::optional<Json>> cases[] = {
      {R"({"HeadMsg":{"head_type":3}})", Json(3)},
      {R"({"HeadMsg":5})", std::nullopt},
      {R"({})", std::nullopt},
      {R"({"HeadMsg":{"head_type":null}})", std::nullopt},
      {R"({"HeadMsg":{"head_type":{"a":[1]}}})", Json::parse(R"({"a":[1]})")},
      {"[1]", std::nullopt},
  };
  for (const auto& [data, value] : cases)
    EXPECT_EQ(extract_field(Json::parse(data), "HeadMsg.head_type"), value) << data;
  EXPECT_EQ(extract_field(Json{{"version", "3.9.1"}}, "version"), Json("3.9.1"));
}

TEST(ExtractActiveNetwork, TheSmallestAvailablePriorityWinsAndTiesKeepTheEarlier) {
  // -1 means unavailable and is skipped although it is the smallest, while 0 is a valid and
  // winning priority. Fractions count, but texts and booleans are ignored: with wlan0 true and
  // wwan0 3 the answer is 4G.
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {R"({"hg0":-1,"wlan0":1,"wwan0":1})", "Wifi"},
      {R"({"hg0":0,"wlan0":1,"wwan0":2})", "Halow"},
      {R"({"hg0":2,"wlan0":1,"wwan0":0.5})", "4G"},
      {R"({"wlan0":"1"})", std::nullopt},
      {R"({"wlan0":true,"wwan0":3})", "4G"},
      {R"({"hg0":-1,"wlan0":-1})", std::nullopt},
      {R"({})", std::nullopt},
      {R"([0])", std::nullopt},
  };
  for (const auto& [data, network] : cases) EXPECT_EQ(extract_active_network(Json::parse(data)), network) << data;
}

TEST(ConvertLocalToGps, WestIsNegativeLongitudeAndNorthPositiveLatitude) {
  // A degree of latitude is taken as 111320 m, so 111.32 m north adds 0.001°.
  auto [lat, lon] = convert_local_to_gps(60.0, 10.0, 0.0, 111.32);
  EXPECT_DOUBLE_EQ(lat, 60.001);
  EXPECT_DOUBLE_EQ(lon, 10.0);
  // At this latitude a degree of longitude is half as long, 55660 m, so 55.66 m west takes off
  // 0.001°. The cosine isn't exact in floating point, hence the tolerance.
  std::tie(lat, lon) = convert_local_to_gps(60.0, 10.0, 55.66, 0.0);  // 55.66 m west, cos(60°) = 0.5
  EXPECT_DOUBLE_EQ(lat, 60.0);
  EXPECT_NEAR(lon, 9.999, 1e-12);
}

class MapToGeoJson : public ::testing::Test {
 protected:
  // Three points, which closing turns into a ring of four. A null reference leaves the key out
  // altogether.
  static Json square(Json ref) {
    Json shape = {
        {"id", 1}, {"name", "Front"}, {"range", Json::parse(R"([{"x":0,"y":0},{"x":-10,"y":0},{"x":-10,"y":10}])")}};
    if (!ref.is_null()) shape["ref"] = ref;
    return shape;
  }
  const Json fallback = {{"latitude", 60.0}, {"longitude", 10.0}};
};

TEST_F(MapToGeoJson, OrdersPolygonsLinesThenChargingPoints) {
  // The keys are listed in reverse on purpose: the output order must not follow the input's.
  Json map = {
      {"allchargingData",
       Json::array(
           {{{"id", 9}, {"chargingPoint", {{"x", 1.0}, {"y", 0.0}}}, {"enable", true}, {"hasChargingStation", true}}})},
      {"pathways", Json::array({{{"id", 4}, {"range", Json::parse(R"([{"x":0,"y":0},{"y":5}])")}}})},
      {"nogozones", Json::array({square(nullptr)})},
      {"areas", Json::array({square(nullptr)})},
  };
  Json features = convert_map_to_geojson(map, fallback)["features"];
  ASSERT_EQ(features.size(), 4u);
  EXPECT_EQ(features[0]["properties"], (Json{{"id", 1}, {"name", "Front"}, {"zone_type", "areas"}}));
  EXPECT_EQ(features[1]["properties"]["zone_type"], "nogozones");
  // The second point has no x, which counts as 0. Its 5 m north are 5 / 111320 = 0.0000449°.
  EXPECT_EQ(features[2]["geometry"],
            (Json{{"type", "LineString"}, {"coordinates", Json::parse("[[10.0,60.0],[10.0,60.0000449]]")}}));
  EXPECT_EQ(features[2]["properties"]["name"], "");
  // The station has no name in the input and gets a fixed one, whereas the unnamed pathway above
  // has an empty name.
  EXPECT_EQ(features[3]["properties"], (Json{{"id", 9},
                                             {"name", "Charging Station"},
                                             {"zone_type", "charging"},
                                             {"enable", true},
                                             {"has_charging_station", true}}));
  EXPECT_EQ(features[3]["geometry"]["coordinates"], Json::parse("[9.999982,60.0]"));
  // The ring is closed on its first position.
  Json ring = features[0]["geometry"]["coordinates"][0];
  ASSERT_EQ(ring.size(), 4u);
  EXPECT_EQ(ring.front(), ring.back());
  // x is -10, so 10 m east: 10 / 55660 = 0.0001797°.
  EXPECT_EQ(ring[1], Json::parse("[10.0001797,60.0]"));
}

TEST_F(MapToGeoJson, PlacesEachShapeByItsOwnReferenceOrTheFallback) {
  Json own = {{"latitude", 50.0}, {"longitude", 8.0}};
  Json zero_lat = {{"latitude", 0.0}, {"longitude", 10.0}};
  // Local (0, 0) is the reference itself, so the first position reveals which one was used. A
  // dropped shape gives a null value.
  auto first_position = [&](const Json& shape, const Json& fb) {
    Json features = convert_map_to_geojson({{"areas", Json::array({shape})}}, fb)["features"];
    return features.empty() ? Json() : features[0]["geometry"]["coordinates"][0][0];
  };
  EXPECT_EQ(first_position(square(own), fallback), Json::parse("[8.0,50.0]"));
  // A zero latitude in the shape's own reference counts as not set. In the fallback, two cases
  // down, zeros are taken as given.
  EXPECT_EQ(first_position(square(zero_lat), fallback), Json::parse("[10.0,60.0]"));
  EXPECT_EQ(first_position(square(nullptr), Json{{"ref", own}}), Json::parse("[8.0,50.0]"));
  EXPECT_EQ(first_position(square(nullptr), Json{{"latitude", 0.0}, {"longitude", 0.0}}), Json::parse("[0.0,0.0]"));
  // With no usable reference the shape is left out rather than placed at a wrong position.
  EXPECT_EQ(first_position(square(nullptr), nullptr), Json());
  EXPECT_EQ(first_position(square(zero_lat), nullptr), Json());
}

TEST_F(MapToGeoJson, SkipsShapesWithTooFewPointsAndDoesNotCloseAClosedRing) {
  Json two_points = {{"range", Json::parse(R"([{"x":0,"y":0},{"x":1,"y":1}])")}};
  Json one_point_line = {{"range", Json::parse(R"([{"x":0,"y":0}])")}};
  // The last point differs from the first by less than the 7-decimal rounding.
  Json closed = {{"range", Json::parse(R"([{"x":0,"y":0},{"x":-10,"y":0},{"x":-10,"y":10},{"x":0.000001,"y":0}])")}};
  // An area needs three points and a line two. The charging entry has no point to place, so only
  // the closed area is left.
  Json map = {{"areas", Json::array({two_points, closed})},
              {"sidewalks", Json::array({one_point_line})},
              {"chargingData", {{"id", 2}}}};
  Json features = convert_map_to_geojson(map, fallback)["features"];
  ASSERT_EQ(features.size(), 1u);
  // Four points went in and four come out; comparing before rounding would have added a fifth.
  EXPECT_EQ(features[0]["geometry"]["coordinates"][0].size(), 4u);
}

}  // namespace
}  // namespace vandrel
