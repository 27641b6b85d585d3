/*
 * Checks how the names of public Windows networks are parsed, queried and cached. Runners, readers
 * and the clock are supplied by the tests, so no PowerShell is started and the cache ages only
 * when a test advances the clock. The cache refreshes in the background, which is why its tests
 * poll for results and use a reader that blocks until released.
 */
#include "app/host/netprofile.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <thread>

#include "tests/fakes/fake_clock.h"
#include "tests/fakes/wait.h"

namespace corvale::netprofile {
namespace {

// Fields are name, category and connectivity. Category ignores case and surrounding blanks, and a
// line without connectivity still counts, so " Flat 2 | public " gives "Flat 2". "NoTraffic" is
// kept, "Disconnected" is not, and a line without a name is dropped.
TEST(NetprofileTest, ListsConnectedPublicNetworksOnly) {
  struct Case {
    std::string text;
    Names expected;
  };
  const std::vector<Case> cases = {
      {"Home|Public|Internet\n", {"Home"}},
      {"Cafe|Public|Disconnected\n", {}},
      {"Work|DomainAuthenticated|Internet\n", {}},
      {"no bar here\n", {}},
      {"|Public|Internet\n", {}},
      {" Flat 2 | public \r\nOffice|Private|Internet\r\nGuest|PUBLIC|NoTraffic", {"Flat 2", "Guest"}},
  };
  for (const Case& c : cases) EXPECT_EQ(parse(c.text), c.expected) << c.text;
}

TEST(NetprofileTest, ReadsOnlyOnWindowsAndOnlyWhatRan) {
  Command asked;
  Runner answers = [&asked](const Command& command, double) {
    asked = command;
    return subprocess::Result{0, "Home|Public|Internet\n", ""};
  };
  EXPECT_EQ(read(config::Platform::Linux, answers), std::nullopt);
  // Still empty, so the runner was not even called.
  EXPECT_TRUE(asked.empty());
  EXPECT_EQ(read(config::Platform::Windows, answers), (Names{"Home"}));
  EXPECT_EQ(asked, query_command());
  // The output holds a public network, but the failing exit status makes it unusable. The answer
  // is nullopt, which differs from an empty list of networks.
  EXPECT_EQ(read(config::Platform::Windows,
                 [](const Command&, double) {
                   return subprocess::Result{1, "Home|Public|x", ""};
                 }),
            std::nullopt);
  EXPECT_EQ(read(config::Platform::Windows,
                 [](const Command&, double) -> subprocess::Result { throw subprocess::NotFound("powershell"); }),
            std::nullopt);
}

// A reader the test lets go of when it chooses, counting how often it was asked.
class HeldReader {
 public:
  std::optional<Names> operator()() {
    std::unique_lock lock(mutex_);
    ++calls_;
    // Releases are counted, so one given before the call is not lost, and each lets a single call
    // through.
    changed_.wait(lock, [this] { return released_ > 0; });
    --released_;
    ++returned_;
    return answer_;
  }
  void release(std::optional<Names> answer) {
    std::lock_guard lock(mutex_);
    answer_ = std::move(answer);
    ++released_;
    changed_.notify_all();
  }
  int calls() {
    std::lock_guard lock(mutex_);
    return calls_;
  }
  int returned() {
    std::lock_guard lock(mutex_);
    return returned_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int calls_ = 0;
  int returned_ = 0;
  int released_ = 0;
  std::optional<Names> answer_;
};

TEST(NetprofileTest, CachedAnswerNeverWaitsAndRefreshesOnceAtATime) {
  testing::FakeClock clock;
  HeldReader reader;
  // The lambda refers to the reader, so the reader is declared first and outlives the cache.
  Cache cache(
      config::Platform::Windows, [&reader] { return reader(); }, clock);
  EXPECT_EQ(cache.public_networks(), Names{});  // at once, with a refresh started
  ASSERT_TRUE(testing::eventually([&] { return reader.calls() == 1; }));
  EXPECT_EQ(cache.public_networks(), Names{});  // a second call while it runs starts none
  reader.release(Names{"Home"});
  ASSERT_TRUE(testing::eventually([&] { return cache.public_networks() == Names{"Home"}; }));
  // The clock has not moved, so the repeated polling above started no further reads.
  EXPECT_EQ(reader.calls(), 1);

  clock.advance(REFRESH_S + 1);
  // The list is now out of date, yet it is returned at once while the second read is still held.
  EXPECT_EQ(cache.public_networks(), Names{"Home"});
  ASSERT_TRUE(testing::eventually([&] { return reader.calls() == 2; }));
  reader.release(std::nullopt);  // a failed read keeps the previous list
  ASSERT_TRUE(testing::eventually([&] { return reader.returned() == 2; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(20));  // for the refresh to record its time
  // Ten seconds short of the interval, counted from the failed read.
  clock.advance(REFRESH_S - 10);
  EXPECT_EQ(cache.public_networks(), Names{"Home"});
  // The failed read waits its 300 s like a successful one: no third refresh.
  EXPECT_FALSE(testing::eventually([&] { return reader.calls() == 3; }, std::chrono::milliseconds(100)));
  reader.release(std::nullopt);  // so a wrongly started refresh cannot hold up the end
}

TEST(NetprofileTest, EmptyAtOnceElsewhere) {
  testing::FakeClock clock;
  // Atomic, since a refresh would call the reader from another thread.
  std::atomic<int> calls = 0;
  Cache cache(
      config::Platform::Linux,
      [&calls] {
        ++calls;
        return std::optional<Names>(Names{"x"});
      },
      clock);
  EXPECT_EQ(cache.public_networks(), Names{});
  EXPECT_EQ(calls, 0);
}

}  // namespace
}  // namespace corvale::netprofile
