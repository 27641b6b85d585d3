/*
 * Checks how the route of each zone is picked from a series of plan feedback payloads, and how
 * zone ids and sizes are read from a mower's map. For a zone the route with the most points wins,
 * and the earlier payload wins a tie, so the order of the rows matters. A route is either inline
 * or a reference by digest, which is resolved through a fetch function the caller supplies. The
 * helpers build payloads in both forms, and a counting fake stands in for the stored routes. Most
 * damaged input is passed over, but a zone id that is present and unreadable fails the whole call.
 */
#include "stripeway/feedback_paths.h"

#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/base/codec.h"
#include "app/base/json_text.h"
#include "stripeway/errors.h"

namespace stripeway {
namespace {

// A route of `points` points whose first point carries `tag`, so tests can tell routes of one
// length apart.
Json route(int points, int tag = 0) {
  // The tag replaces the x of point 0 alone, so the length stays the same while the routes compare
  // unequal.
  Json out = Json::array();
  for (int i = 0; i < points; ++i) out.push_back(Json{{"x", i == 0 ? tag : i}, {"y", 0.5 * i}});
  return out;
}

// Carries no clean_times, which counts as a zone not yet worked again.
Json entry(const Json& id, const Json& path) { return Json{{"id", id}, {"path", path}}; }

std::string compressed(const Json& message) { return corvale::codec::compress(message); }
std::string plain(const Json& message) { return corvale::json_text::compact(message); }
// Converting the vector gives a JSON array whatever its length, even for a single entry.
std::string payload(std::vector<Json> entries) {
  return compressed(Json{{"state", 1}, {"cleanPathProgress", Json(std::move(entries))}});
}

// Stored routes by digest, counting the fetches.
struct Stored {
  std::map<std::string, std::optional<std::string>> rows;
  std::map<std::string, int> fetches;
  // The function holds a pointer to this object, so the Stored must outlive it.
  FetchPath fetch() {
    return [this](const std::string& digest) -> std::optional<std::string> {
      // Counted before the lookup, so digests without a row show up in the counts too.
      ++fetches[digest];
      auto found = rows.find(digest);
      // A digest without a row and a row without bytes look the same to the caller.
      return found == rows.end() ? std::nullopt : found->second;
    };
  }
};

Json reference(std::string_view digest) { return Json{{"$path", digest}}; }

TEST(PathsFromFeedback, KeepsTheFirstOfTheLongestRoutes) {
  // Zone 3 is offered 150, 120 and again 150 points. The tag shows that the first 150 is kept, so
  // a later route has to be strictly longer to replace it. Zone 4 appears in the last payload
  // alone and is still found.
  std::vector<std::string> rows = {payload({entry(3, route(150, 1))}), payload({entry(3, route(120, 2))}),
                                   payload({entry(3, route(150, 3)), entry(4, route(10))})};
  std::map<std::int64_t, Json> got = paths_from_feedback(rows);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[3], route(150, 1));
  EXPECT_EQ(got[4], route(10));
}

TEST(PathsFromFeedback, TakesOnlyEntriesOfZonesNotAlreadyWorkedAgain) {
  struct Case {
    const char* name;
    Json clean_times;  // the key is left out for the discarded value
    bool used;
  };
  // The value is judged by truth, not as a number: the text "0" is not empty, so it excludes the
  // entry, while 0, 0.0, null, false and a missing key let it in.
  const Case cases[] = {
      {"once already", 1, false}, {"twice", 2.5, false},  {"a text", "0", false},
      {"true", true, false},      {"zero", 0, true},      {"zero real", 0.0, true},
      {"null", nullptr, true},    {"false", false, true}, {"absent", Json(Json::value_t::discarded), true},
  };
  for (const Case& c : cases) {
    Json longest = entry(5, route(9, 1));
    if (!c.clean_times.is_discarded()) longest["clean_times"] = c.clean_times;
    // The nine-point route would win on length, so getting the four-point one back shows that the
    // longer entry was passed over.
    std::vector<std::string> rows = {payload({entry(5, route(4, 2)), longest})};
    EXPECT_EQ(paths_from_feedback(rows)[5], c.used ? route(9, 1) : route(4, 2)) << c.name;
  }
}

TEST(PathsFromFeedback, ReadsIdsAsWholeNumbersAndFailsTheWholeCallOnOneThatIsNot) {
  // "7" reads as 7 and 8.9 is cut to 8. A null id, a missing id and an entry that is no object are
  // skipped without an error.
  std::vector<std::string> rows = {payload({entry("7", route(3)), entry(8.9, route(2)), entry(nullptr, route(5)),
                                            Json{{"path", route(6)}}, Json("not an entry")})};
  std::map<std::int64_t, Json> got = paths_from_feedback(rows);
  EXPECT_EQ(got.size(), 2u);
  EXPECT_EQ(got[7], route(3));
  EXPECT_EQ(got[8], route(2));

  // An id that is there but unreadable is treated differently from a missing one: it throws, and
  // the good routes of zones 7 and 8 are lost with it.
  rows.push_back(payload({entry(9, route(4)), entry("x", route(4))}));
  try {
    paths_from_feedback(rows);
    ADD_FAILURE() << "no failure";
  } catch (const ConversionError& e) {
    EXPECT_STREQ(e.what(), "zone id \"x\" is not a whole number");
  }
}

TEST(PathsFromFeedback, ResolvesReferencesThroughTheStoredRoutes) {
  Stored stored;
  stored.rows["long"] = corvale::codec::deflate(plain(route(40, 1)));
  // With 90 points this would beat the inline route of zone 2 if it were accepted.
  stored.rows["plain"] = plain(route(90));  // stored bytes must be compressed
  stored.rows["broken"] = corvale::codec::deflate("[{\"x\": 1");
  stored.rows["record"] = corvale::codec::deflate("{\"x\": 1}");
  stored.rows["deep"] = corvale::codec::deflate(std::string(600, '[') + std::string(600, ']'));  // past the limit
  stored.rows["gone"] = std::nullopt;
  // Zone 1 has 40 stored points against 39 inline, so the reference wins. Zones 2 to 4 have
  // unusable references and fall back to the inline routes of the second payload. Zones 5 to 9
  // have nothing else, so they are missing from the result rather than present with an empty
  // route.
  std::vector<std::string> rows = {
      payload({entry(1, reference("long")), entry(2, reference("plain")), entry(3, reference("broken")),
               entry(4, reference("gone")), entry(5, reference("missing")), entry(6, reference("")),
               entry(7, Json{{"$path", nullptr}}), entry(8, reference("record")), entry(9, reference("deep"))}),
      payload({entry(1, route(39)), entry(2, route(2)), entry(3, route(3)), entry(4, route(4))}),
  };
  std::map<std::int64_t, Json> got = paths_from_feedback(rows, stored.fetch());
  EXPECT_EQ(got, (std::map<std::int64_t, Json>{{1, route(40, 1)}, {2, route(2)}, {3, route(3)}, {4, route(4)}}));
  // An empty digest is dropped before it reaches the fetch.
  EXPECT_EQ(stored.fetches.count(""), 0u);

  // Without a fetch a reference is no route.
  EXPECT_EQ(paths_from_feedback(rows),
            (std::map<std::int64_t, Json>{{1, route(39)}, {2, route(2)}, {3, route(3)}, {4, route(4)}}));
}

TEST(PathsFromFeedback, FetchesEachDigestOncePerCall) {
  Stored stored;
  stored.rows["a"] = corvale::codec::deflate(plain(route(30, 1)));
  stored.rows["b"] = corvale::codec::deflate(plain(route(50, 2)));
  std::vector<std::string> rows;
  for (int i = 0; i < 200; ++i) {
    // Zone 2 alternates between the 50 points of "b" and the 30 of "a", so "b" must win although
    // both keep coming back. Zone 3 refers to a digest that is never found.
    rows.push_back(
        payload({entry(1, reference("a")), entry(2, reference(i % 2 ? "a" : "b")), entry(3, reference("absent"))}));
  }
  std::map<std::int64_t, Json> got = paths_from_feedback(rows, stored.fetch());
  EXPECT_EQ(got, (std::map<std::int64_t, Json>{{1, route(30, 1)}, {2, route(50, 2)}}));
  // One fetch each over 200 payloads, "absent" included: a failed lookup is remembered as well as
  // a successful one.
  EXPECT_EQ(stored.fetches, (std::map<std::string, int>{{"a", 1}, {"absent", 1}, {"b", 1}}));
  paths_from_feedback(rows, stored.fetch());
  EXPECT_EQ(stored.fetches["a"], 2);  // nothing is kept between calls
}

TEST(PathsFromFeedback, PassesOverPayloadsThatDoNotDecode) {
  // The second row is uncompressed JSON and is accepted, so zone 2 is the one result. In the last
  // row the payload itself decodes, but an empty list, an object and a number are not routes, so
  // zone 3 gets no entry.
  std::vector<std::string> rows = {"not json at all",
                                   plain(Json{{"cleanPathProgress", {entry(2, route(5))}}}),
                                   compressed(Json::array({1, 2})),
                                   compressed(Json{{"cleanPathProgress", nullptr}}),
                                   compressed(Json{{"cleanPathProgress", "text"}}),
                                   compressed(Json{{"other", 1}}),
                                   payload({entry(3, route(0)), entry(3, Json::object()), entry(3, 17)})};
  EXPECT_EQ(paths_from_feedback(rows), (std::map<std::int64_t, Json>{{2, route(5)}}));
}

TEST(MowerAreas, ListsTheIdsThatReadAsWholeNumbers) {
  EXPECT_TRUE(mower_area_ids(nullptr).empty());
  EXPECT_TRUE(mower_area_ids(Json::object()).empty());
  EXPECT_TRUE(mower_area_ids(Json{{"areas", nullptr}}).empty());
  Json map = {{"areas",
               {{{"id", 3}},
                {{"id", "4"}},
                {{"name", "no id"}},
                {{"id", "a"}},
                {{"id", nullptr}},
                5,
                {{"id", 3.7}},
                {{"id", 3}}}}};
  // Order and repeats are kept: 3, then "4" as 4, then 3.7 cut to 3, then 3 again. The unreadable
  // id "a" is skipped here, where paths_from_feedback would throw.
  EXPECT_EQ(mower_area_ids(map), (std::vector<std::int64_t>{3, 4, 3, 3}));
}

TEST(MowerAreas, SizeComesFromTheFirstRecordOfTheZone) {
  // Zones 8 and 9 each have two records, to show that the first one decides even when its area is
  // unusable.
  Json map = {{"areas",
               {"not a record",
                {{"name", "no id"}, {"area", 10}},
                {{"id", "3"}, {"area", "120.5"}},
                {{"id", 4}, {"area", 0}},
                {{"id", 5}, {"area", -2}},
                {{"id", 6}},
                {{"id", 7}, {"area", "lots"}},
                {{"id", 8}, {"area", nullptr}},
                {{"id", 8}, {"area", 60}},
                {{"id", 9}, {"area", 75}},
                {{"id", 9}, {"area", 80}}}}};
  struct Case {
    Json area_id;
    std::optional<double> want;
  };
  // The id asked for is read like the ids in the map, so 3, "3" and 3.2 all find the record with
  // id "3". Zone 8 gives no size because its first record has a null area, and the 60 after it is
  // not consulted. Zero, negative, missing and unreadable areas count as no size, so a caller
  // never gets one that is not positive from these.
  const Case cases[] = {{3, 120.5},        {"3", 120.5},       {3.2, 120.5},        {4, std::nullopt},
                        {5, std::nullopt}, {6, std::nullopt},  {7, std::nullopt},   {8, std::nullopt},
                        {9, 75.0},         {10, std::nullopt}, {"x", std::nullopt}, {nullptr, std::nullopt}};
  for (const Case& c : cases) EXPECT_EQ(area_size(map, c.area_id), c.want) << corvale::json_text::compact(c.area_id);
  EXPECT_EQ(area_size(nullptr, 3), std::nullopt);
  EXPECT_EQ(area_size(Json{{"areas", Json::array()}}, 3), std::nullopt);
}

}  // namespace
}  // namespace stripeway
