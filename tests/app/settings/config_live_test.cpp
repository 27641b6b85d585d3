/*
 * Checks that LiveSettings lets many threads change one Settings record without losing an update.
 * A change runs as a callback on the shared record, while readers get copies or a const view.
 * change() stays in memory, whereas change_and_save() and ensure_install_id() also reach the file.
 */
#include "app/settings/config_live.h"

#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "app/settings/config_views.h"
#include "tests/fakes/temp_dir.h"

namespace corvale::config {
namespace {

TEST(LiveSettings, ConcurrentChangesAreAllKeptInMemoryAndOnDisk) {
  testing::TempDir dir;
  const auto path = dir.path() / "config.json";
  LiveSettings live(Settings{}, path);
  constexpr int kThreads = 8;
  constexpr int kChangesEach = 6;
  {
    // jthread joins when it is destroyed, so leaving this block waits for every writer. The checks
    // after it then see the finished record.
    std::vector<std::jthread> writers;
    for (int t = 0; t < kThreads; ++t) {
      writers.emplace_back([&live, t] {
        for (int i = 0; i < kChangesEach; ++i) {
          std::string serial = "SN" + std::to_string(t);
          live.change_and_save([&](Settings& s) {
            // The key joins thread and round, such as "SN3-5", so no two writes share one and a
            // lost update shows up as a missing entry.
            s.alert_rules[serial + "-" + std::to_string(i)] = true;
            s.stripeway(serial).set("heading", i);  // a view that adds an entry is a change
          });
          Settings seen = live.copy();  // readers work on their own copy
          EXPECT_TRUE(seen.alert_rules.contains(serial + "-" + std::to_string(i)));
        }
      });
    }
  }
  Settings final_record = live.copy();
  Settings on_disk = load(path);
  // 8 threads x 6 changes give 48 rules. The stripeway entries are keyed by serial alone, so each
  // thread overwrites its own and 8 remain.
  EXPECT_EQ(final_record.alert_rules.size(), static_cast<std::size_t>(kThreads * kChangesEach));
  EXPECT_EQ(on_disk.alert_rules, final_record.alert_rules);
  EXPECT_EQ(on_disk.stripeway_cores, final_record.stripeway_cores);
  EXPECT_EQ(on_disk.stripeway_cores.size(), static_cast<std::size_t>(kThreads));
}

TEST(LiveSettings, ReadsChangesAndTheIdentityGoThroughTheLock) {
  testing::TempDir dir;
  LiveSettings live(Settings{}, dir.path() / "config.json");
  live.change([](Settings& s) { s.set_aerial_offset("A", 1.0, 2.0); });
  EXPECT_EQ(live.read([](const Settings& s) { return s.aerial_offset("A"); }), std::pair(1.0, 2.0));
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "config.json")) << "change() does not save";
  // The callback's return value is passed back to the caller, so a value can be set and read in
  // one locked step.
  int port = live.change_and_save([](Settings& s) { return static_cast<int>(s.port = 9001); });
  EXPECT_EQ(port, 9001);
  std::string identity = live.ensure_install_id();
  EXPECT_EQ(load(dir.path() / "config.json").install_id, identity);
  EXPECT_EQ(live.ensure_install_id(), identity);
}

}  // namespace
}  // namespace corvale::config
