/*
 * Checks that slim takes the route lists out of a plan payload's progress entries, leaving a hash
 * mark in place of each, and that restore puts them back through a lookup from hash to compressed
 * text. The first test makes the whole round trip. The others cover payloads with nothing to take
 * out, and lookups that find no row or return bytes that do not inflate.
 */
#include "app/store/plan_routes.h"

#include <gtest/gtest.h>

#include "app/base/codec.h"
#include "app/base/digest.h"
#include "app/base/errors.h"
#include "app/base/json_text.h"

namespace corvale::plan_routes {
namespace {

TEST(PlanRoutes, SlimReplacesEveryRouteListAndLeavesOtherEntries) {
  Json route = json_text::parse(R"([{"x":1.5,"y":-2},{"x":"é","y":0}])");
  Json payload = {{"state", 1},
                  {"cleanPathProgress", Json::array({{{"id", 1}, {"path", route}},
                                                     {{"id", 2}, {"path", "none"}},
                                                     "a bare entry",
                                                     {{"id", 3}, {"path", route}}})},
                  {"after", true}};
  std::optional<Slimmed> slimmed = slim(payload);
  ASSERT_TRUE(slimmed.has_value());
  // Both list entries hold the same route, yet each gives its own element: slim does not merge
  // duplicates.
  ASSERT_EQ(slimmed->routes.size(), 2u);
  // The text is compact and plain ASCII, and the hash is taken over exactly these bytes, so
  // another spelling of é would change the hash.
  EXPECT_EQ(slimmed->routes[0].text, R"([{"x":1.5,"y":-2},{"x":"\u00e9","y":0}])");
  EXPECT_EQ(slimmed->routes[0].hash, digest::sha1_hex(slimmed->routes[0].text));
  const Json& entries = slimmed->payload["cleanPathProgress"];
  EXPECT_EQ(entries[0], Json({{"id", 1}, {"path", {{"$path", slimmed->routes[0].hash}}}}));
  EXPECT_EQ(entries[1], payload["cleanPathProgress"][1]);
  EXPECT_EQ(entries[2], "a bare entry");
  // Key order of the payload is kept, so its compressed form stays stable.
  EXPECT_EQ(json_text::compact(slimmed->payload).substr(0, 10), R"({"state":1)");

  Json restored = restore(slimmed->payload, [&](const std::string& hash) -> std::optional<std::string> {
    if (hash == slimmed->routes[0].hash) return codec::deflate(slimmed->routes[0].text);
    return std::nullopt;
  });
  EXPECT_EQ(restored, payload);
}

TEST(PlanRoutes, NothingToSlim) {
  EXPECT_FALSE(slim(Json{{"cleanPathProgress", Json::array()}}).has_value());
  EXPECT_FALSE(slim(Json{{"cleanPathProgress", "x"}}).has_value());
  // A path that already holds a mark is an object, not a list, so slimming twice changes nothing.
  EXPECT_FALSE(slim(Json{{"cleanPathProgress", Json::array({{{"path", {{"$path", "ab"}}}}})}}).has_value());
  EXPECT_FALSE(slim(Json::array({1})).has_value());
}

TEST(PlanRoutes, RestoreGivesAnEmptyRouteForAMissingRowAndRefusesACorruptOne) {
  Json slimmed = {{"cleanPathProgress", Json::array({{{"path", {{"$path", "feed"}}}}})}};
  auto none = [](const std::string&) -> std::optional<std::string> { return std::nullopt; };
  EXPECT_EQ(restore(slimmed, none)["cleanPathProgress"][0]["path"], Json::array());
  auto corrupt = [](const std::string&) -> std::optional<std::string> { return std::string("not zlib"); };
  EXPECT_THROW(restore(slimmed, corrupt), ValueError);
  Json plain = {{"cleanPathProgress", Json::array({{{"path", Json::array({1})}}})}};
  // A path that is still a list needs no lookup; asking this one would have thrown.
  EXPECT_EQ(restore(plain, corrupt), plain);
}

}  // namespace
}  // namespace corvale::plan_routes
