/*
 * Checks the panel caches against a fake clock and a temporary folder. An in-memory table stops
 * answering once an entry reaches its lifetime, while the battery cache goes on giving the old
 * body and marks it as not fresh. The battery cache also writes its bodies to disk, so a new cache
 * object over the same folder stands for a restart of the program. Both kinds use begin and done
 * to let one computation per key run at a time.
 */
#include "app/yard/panel_cache.h"

#include <fstream>

#include <gtest/gtest.h>

#include "app/base/digest.h"
#include "app/base/num_text.h"
#include "tests/fakes/fake_clock.h"
#include "tests/fakes/log_capture.h"
#include "tests/fakes/temp_dir.h"

namespace corvale::testing {
namespace {

using panel_cache::BatteryCache;
using panel_cache::Table;

// Binary mode keeps line feeds as they are, so the tests compare exact bytes. A file that can't be
// opened reads as an empty string.
std::string slurp(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void write_file(const std::filesystem::path& path, const std::string& content) {
  std::filesystem::create_directories(path.parent_path());
  // The temporary stream closes at the end of this statement, so the content is written out before
  // the caller goes on.
  std::ofstream(path, std::ios::binary) << content;
}

// The limit is exclusive: an entry one second short of its lifetime is answered, and one exactly
// that old is not. Clock and table are made anew for each lifetime, so no age carries over.
TEST(PanelTable, EachPanelIsFreshForItsOwnLifetime) {
  for (double lifetime : {panel_cache::BATTERY_FRESH_S, panel_cache::READINESS_FRESH_S, panel_cache::TROUBLE_FRESH_S,
                          panel_cache::FAULTS_FRESH_S}) {
    FakeClock clock;
    Table table(lifetime, clock);
    table.store("SN1", "{\"ok\": true}");
    clock.advance(lifetime - 1);
    EXPECT_EQ(table.cached("SN1"), "{\"ok\": true}") << lifetime;
    clock.advance(1);
    EXPECT_EQ(table.cached("SN1"), std::nullopt) << lifetime;
    // The old entry stays until the next store replaces it.
    EXPECT_EQ(table.size(), 1u);
    table.store("SN1", "{\"ok\": false}");
    EXPECT_EQ(table.cached("SN1"), "{\"ok\": false}");
  }
}

TEST(PanelTable, ReadinessStored599SecondsAgoIsAnsweredAndAt600ItIsNot) {
  FakeClock clock;
  panel_cache::PanelCaches panels([] { return std::filesystem::path("/nonexistent"); }, "", clock);
  panels.readiness.store("", "ready");
  clock.advance(599);
  EXPECT_EQ(panels.readiness.cached(""), "ready");
  clock.advance(1);
  EXPECT_EQ(panels.readiness.cached(""), std::nullopt);
}

// The size is checked before the new entry goes in. The 33rd store finds 32 entries, which is not
// more than 32, and adds its own; the 34th finds 33, empties the table and leaves just itself.
TEST(PanelTable, AStoreFindingMoreThan32EntriesEmptiesTheTableFirst) {
  FakeClock clock;
  Table trouble(panel_cache::TROUBLE_FRESH_S, clock);
  for (int i = 0; i < 33; ++i) trouble.store("key" + std::to_string(i), "body");
  EXPECT_EQ(trouble.size(), 33u);
  trouble.store("key33", "newest");
  EXPECT_EQ(trouble.size(), 1u);
  EXPECT_EQ(trouble.cached("key33"), "newest");
  EXPECT_EQ(trouble.cached("key0"), std::nullopt);
}

// begin() claims a key and returns false to later callers until done() releases it. Claims on
// different keys don't block one another.
TEST(PanelTable, OneComputationPerKeyAtATime) {
  FakeClock clock;
  Table readiness(panel_cache::READINESS_FRESH_S, clock);
  EXPECT_TRUE(readiness.begin("SN1"));
  EXPECT_FALSE(readiness.begin("SN1"));
  EXPECT_TRUE(readiness.begin("SN2"));
  readiness.done("SN1");
  EXPECT_TRUE(readiness.begin("SN1"));
}

TEST(PanelTable, FaultsKeyNamesTheSerial) {
  EXPECT_EQ(panel_cache::faults_key("SN1"), "faults|SN1");
  EXPECT_EQ(panel_cache::faults_key(""), "faults|");
}

// Each call to open() gives a cache with empty memory over the same data folder, so whatever it
// answers at first must come from disk. The helpers work out the file name and layout on their
// own, which pins the format on disk: a change to it in the cache fails here instead of silently
// orphaning existing copies.
class BatteryCacheTest : public ::testing::Test {
 protected:
  std::unique_ptr<BatteryCache> open() {
    std::filesystem::path dir = data_dir();
    return std::make_unique<BatteryCache>([dir] { return dir; }, db_, clock_);
  }
  std::filesystem::path data_dir() const { return dir_.path() / "data"; }
  // The name is the first 16 of the 40 hex digits of the SHA-1 over database path, bar and serial.
  // It uses the value db_ has at the time of the call.
  std::filesystem::path copy_of(const std::string& serial) const {
    return data_dir() / "batterycache" / (digest::sha1_hex(db_ + "|" + serial).substr(0, 16) + ".json");
  }
  // The layout is the time of storing as text, one line feed, then the body unchanged.
  void write_copy(const std::string& serial, double stored_at, const std::string& body) {
    write_file(copy_of(serial), num_text::real_to_text(stored_at) + "\n" + body);
  }

  TempDir dir_;
  FakeClock clock_;
  std::string db_ = "/srv/corvale/corvale.db";
};

TEST_F(BatteryCacheTest, AStoreKeepsTheBodyInMemoryAndOnDisk) {
  auto battery = open();
  EXPECT_EQ(battery->copy_path("SN1"), copy_of("SN1"));
  battery->store("SN1", "{\"runs\": []}");
  EXPECT_EQ(slurp(copy_of("SN1")), num_text::real_to_text(clock_.wall()) + "\n{\"runs\": []}");
  // No partly written file may remain beside the finished copy.
  EXPECT_FALSE(std::filesystem::exists(copy_of("SN1").replace_extension(".part")));
  BatteryCache::Lookup found = battery->cached("SN1");
  EXPECT_EQ(found.body, "{\"runs\": []}");
  EXPECT_TRUE(found.fresh);
  // At exactly the fresh time the body is still returned but flagged stale, so a caller has
  // something to show while it recomputes.
  clock_.advance(panel_cache::BATTERY_FRESH_S);
  found = battery->cached("SN1");
  EXPECT_EQ(found.body, "{\"runs\": []}");
  EXPECT_FALSE(found.fresh);
}

TEST_F(BatteryCacheTest, AfterARestartATwoDayOldCopyIsAnsweredStaleUntilARecomputeReplacesIt) {
  write_copy("SN1", clock_.wall() - 2 * 86400, "{\"old\": true}");
  auto battery = open();
  BatteryCache::Lookup found = battery->cached("SN1");
  EXPECT_EQ(found.body, "{\"old\": true}");
  EXPECT_FALSE(found.fresh);
  // Now in memory, still stale: the copy is not read again.
  std::filesystem::remove(copy_of("SN1"));
  // The file is gone by now, so this body can only come from memory. Loading it must not have
  // reset its age, or the next check would find it fresh.
  EXPECT_EQ(battery->cached("SN1").body, "{\"old\": true}");
  EXPECT_FALSE(battery->cached("SN1").fresh);

  battery->store("SN1", "{\"old\": false}");
  EXPECT_TRUE(battery->cached("SN1").fresh);
  EXPECT_EQ(battery->cached("SN1").body, "{\"old\": false}");
  EXPECT_TRUE(slurp(copy_of("SN1")).ends_with("\n{\"old\": false}"));
}

// A copy needs a numeric first line, a time that is neither in the future nor too old, and a body
// after the line feed. Failing any of these counts as having no copy, without an error.
TEST_F(BatteryCacheTest, UnusableCopiesAreNoCopy) {
  struct Case {
    const char* what;
    std::string content;
  };
  double now = clock_.wall();
  std::vector<Case> cases = {
      {"first line not a number", "yesterday\n{\"a\": 1}"},
      {"eight days old", num_text::real_to_text(now - 8 * 86400) + "\n{\"a\": 1}"},
      {"dated in the future", num_text::real_to_text(now + 60) + "\n{\"a\": 1}"},
      {"empty body", num_text::real_to_text(now - 60) + "\n"},
      {"no line feed", num_text::real_to_text(now - 60)},
  };
  for (const Case& c : cases) {
    write_file(copy_of("SN1"), c.content);
    // A new cache per case starts with empty memory, so it has to read the file just written.
    auto battery = open();
    BatteryCache::Lookup found = battery->cached("SN1");
    EXPECT_EQ(found.body, std::nullopt) << c.what;
    EXPECT_FALSE(found.fresh) << c.what;
  }
}

// The partner of the eight-day case above: one second inside the age limit the copy is still
// accepted. The empty serial has a copy of its own like any other key.
TEST_F(BatteryCacheTest, ACopyJustUnderSevenDaysOldIsUsed) {
  write_copy("", clock_.wall() - panel_cache::BATTERY_COPY_MAX_AGE_S + 1, "{\"all\": 1}");
  EXPECT_EQ(open()->cached("").body, "{\"all\": 1}");
}

TEST_F(BatteryCacheTest, ClearingForgetsMemoryButTheCopyComesBackStale) {
  auto battery = open();
  battery->store("SN1", "{\"v\": 1}");
  battery->clear();
  EXPECT_EQ(battery->size(), 0u);
  BatteryCache::Lookup found = battery->cached("SN1");
  EXPECT_EQ(found.body, "{\"v\": 1}");
  // The clock has not moved since the store, so the copy is zero seconds old. It is stale because
  // it was read from disk, not because of its age.
  EXPECT_FALSE(found.fresh);
}

TEST_F(BatteryCacheTest, CopiesAreKeptPerRecordingAndSerial) {
  auto battery = open();
  battery->store("SN1", "one");
  battery->store("SN2", "two");
  EXPECT_NE(copy_of("SN1"), copy_of("SN2"));
  // The database path is part of the hashed name, so the same serial under another recording looks
  // for a different file and finds none.
  db_ = "/srv/other.db";
  EXPECT_EQ(open()->cached("SN1").body, std::nullopt);
}

TEST_F(BatteryCacheTest, AFailedDiskWriteIsLoggedAndTheMemoryEntryStays) {
  // A plain file in place of the folder makes the disk write fail, whatever rights the test runs
  // with.
  write_file(data_dir() / "batterycache", "a file where the folder should be");
  LogCapture log;
  auto battery = open();
  battery->store("SN1", "{\"v\": 2}");
  EXPECT_TRUE(log.contains("could not keep the battery panel on disk"));
  EXPECT_EQ(battery->cached("SN1").body, "{\"v\": 2}");
  EXPECT_TRUE(battery->cached("SN1").fresh);
}

TEST_F(BatteryCacheTest, RecomputesAreMarkedPerSerial) {
  auto battery = open();
  EXPECT_TRUE(battery->begin("SN1"));
  EXPECT_FALSE(battery->begin("SN1"));
  battery->done("SN1");
  EXPECT_TRUE(battery->begin("SN1"));
}

}  // namespace
}  // namespace corvale::testing
