/*
 * Checks the census that counts, for each robot and dotted payload path, how many messages carried
 * it, when it was first and last seen, and its latest value as text. Tests feed JSON payloads
 * through note and compare a flat listing of the entries. They also cover handing a batch out with
 * take and merging it back with absorb.
 */
#include "app/store/storage_census.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/store/fields.h"

namespace corvale::storage {
namespace {

struct Note {
  const char* serial;
  const char* payload;
  double ts;
};

// One census entry flattened together with its key, so that whole listings can be compared with
// ==.
struct Counted {
  std::string serial;
  std::string path;
  double first_seen;
  double last_seen;
  std::int64_t samples;
  std::optional<std::string> last_value;
  bool operator==(const Counted&) const = default;
};

std::vector<Counted> counted(const UnmappedCensus& census) {
  std::vector<Counted> out;
  // Entries are kept in the order the census visits them, so the expected lists check key order as
  // well.
  census.each_entry([&out](const UnmappedCensus::Key& key, const CensusEntry& entry) {
    out.push_back({key.first, key.second, entry.first_seen, entry.last_seen, entry.samples, entry.last_value});
  });
  return out;
}

std::string repeated(std::string_view text, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += text;
  return out;
}

TEST(UnmappedCensus, CountsEachPathOncePerMessageInKeyOrder) {
  // 130 é take 260 bytes. The expected value keeps 120 of them, 240 bytes, so the limit counts
  // characters and splits none.
  const std::string long_text = "{\"A\":{\"t\":\"" + repeated("é", 130) + "\"}}";
  struct Case {
    const char* name;
    std::vector<Note> notes;
    std::vector<Counted> expected;
  };
  // In the first case "a.b" over "c" and "a" over "b.c" both join to a.b.c, which one message may
  // count only once. Values are kept as text, with false written "False".
  const Case cases[] = {
      {"a path spelled twice by dotted keys counts once, with the later value",
       {{"R1", R"({"a.b":{"c":1},"a":{"b.c":2}})", 5}},
       {{"R1", "a.b.c", 5, 5, 1, "2"}}},
      {"two messages at the same time count twice",
       {{"R1", R"({"a":{"k":true}})", 5}, {"R1", R"({"a":{"k":false}})", 5}},
       {{"R1", "a.k", 5, 5, 2, "False"}}},
      {"each robot has its own entries, the robot of no serial first",
       {{"R2", R"({"a":{"k":1.5}})", 7}, {"", R"({"a":{"k":2}})", 8}, {"R2", R"({"a":{"k":3, "j":"x"}})", 9}},
       {{"", "a.k", 8, 8, 1, "2"}, {"R2", "a.j", 9, 9, 1, "x"}, {"R2", "a.k", 7, 9, 2, "3"}}},
      {"a long text keeps its first characters whole",
       {{"R1", long_text.c_str(), 1}},
       {{"R1", "A.t", 1, 1, 1, repeated("é", 120)}}},
  };
  for (const Case& c : cases) {
    UnmappedCensus census;
    for (const Note& note : c.notes) census.note(note.serial, Json::parse(note.payload), note.ts);
    EXPECT_EQ(counted(census), c.expected) << c.name;
  }
}

// A batch that could not be written yet comes back: its counts and first sightings join the
// entries noted meanwhile, whose later values and sightings stay.
TEST(UnmappedCensus, ATakenBatchGivenBackJoinsWhatWasNotedSince) {
  UnmappedCensus census;
  census.note("R1", Json::parse(R"({"a":{"k":1}})"), 5);
  census.note("R1", Json::parse(R"({"a":{"k":2,"j":"x"}})"), 6);
  // take leaves the census empty and hands over both entries, a.j and a.k.
  UnmappedCensus taken = census.take();
  EXPECT_TRUE(census.empty());
  EXPECT_EQ(taken.size(), 2u);
  census.note("R1", Json::parse(R"({"a":{"k":3}})"), 7);
  census.note("R2", Json::parse(R"({"a":{"k":4}})"), 8);
  // For R1 a.k the batch holds 2 samples, seen from 5 to 6, with value 2; since then came 1 sample
  // at 7 with value 3. Joined, that gives 3 samples from 5 to 7 and keeps the value 3.
  census.absorb(std::move(taken));
  EXPECT_EQ(counted(census), (std::vector<Counted>{
                                 {"R1", "a.j", 6, 6, 1, "x"}, {"R1", "a.k", 5, 7, 3, "3"}, {"R2", "a.k", 8, 8, 1, "4"}}));
  census.note("R1", Json::parse(R"({"a":{"k":9}})"), 9);  // counted once more, as any new message
  // Index 1 is a.k, because a.j sorts before it.
  EXPECT_EQ(counted(census)[1], (Counted{"R1", "a.k", 5, 9, 4, "9"}));
}

TEST(UnmappedCensus, APayloadThatIsNotAnObjectCountsNothing) {
  UnmappedCensus census;
  EXPECT_THROW(census.note("R1", Json::array({1}), 1), fields::PayloadError);
  EXPECT_TRUE(census.empty());
}

}  // namespace
}  // namespace corvale::storage
