/*
 * Drives the page cache with a fake clock and a builder whose numbered pages show which build an
 * answer came from. A stale HTML page is answered at once while a background thread builds its
 * successor, whereas stale map data is rebuilt inline before the answer. The tests that need a
 * rebuild in flight hold the builder, wait until the build is inside it, act on the cache, then
 * release and wait for the rebuild count to reach zero. Page and data builds share one counter, so
 * the expected numbers depend on the order of calls in a test.
 */
#include "app/yard/page_cache.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/base/errors.h"
#include "tests/fakes/fake_clock.h"
#include "tests/fakes/log_capture.h"
#include "tests/fakes/wait.h"

namespace corvale::testing {
namespace {

using page_cache::PageCache;

// A page builder that numbers its pages and can be held back to stand for a slow build.
class Builder {
 public:
  // The returned closure captures this builder by pointer, so the builder must outlive any build
  // still running. The number is taken on entry, so a build that later fails or is thrown away
  // still uses one up.
  page_cache::Build build() {
    return [this] {
      std::unique_lock lock(mutex_);
      int n = ++builds_;
      ++waiting_;
      changed_.notify_all();
      // Waiting gives up the mutex, so the test thread can call builds() or release() while the
      // build is held.
      changed_.wait(lock, [this] { return !held_; });
      --waiting_;
      if (fail_) throw Error("the recording went away");
      return "page " + std::to_string(n);
    };
  }
  // The same builder for the map data, noting the version each build was handed.
  page_cache::DataBuild data_build() {
    return [this, build = build()](const std::string& version) {
      {
        // The lock must end before build() runs, because build() locks the same non-recursive
        // mutex on the same thread.
        std::lock_guard lock(mutex_);
        versions_.push_back(version);
      }
      return build();
    };
  }
  std::vector<std::string> versions() const {
    std::lock_guard lock(mutex_);
    return versions_;
  }
  int builds() const {
    std::lock_guard lock(mutex_);
    return builds_;
  }
  void hold() { set_held(true); }
  void release() { set_held(false); }
  void fail(bool on) {
    std::lock_guard lock(mutex_);
    fail_ = on;
  }
  // Waits until a build is held back inside the builder.
  bool wait_held() {
    std::unique_lock lock(mutex_);
    // Gives up after five real seconds and returns false, so a rebuild that never starts fails the
    // test instead of hanging it.
    return changed_.wait_for(lock, std::chrono::seconds(5), [this] { return waiting_ > 0; });
  }

 private:
  void set_held(bool on) {
    std::lock_guard lock(mutex_);
    held_ = on;
    changed_.notify_all();
  }
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  int builds_ = 0;
  int waiting_ = 0;
  bool held_ = false;
  std::vector<std::string> versions_;
  bool fail_ = false;
};

class PageCacheTest : public ::testing::Test {
 protected:
  std::string page(bool ranged = false) { return cache_.current_html("SN1", ranged, builder_.build()); }
  // Rebuilds end on another thread, so a test calls this before it relies on what a rebuild stored
  // or changes how the builder behaves.
  bool settled() {
    return eventually([this] { return cache_.rebuilds_running() == 0; });
  }

  FakeClock clock_;
  Builder builder_;
  // Declared after the clock and the builder, so it is destroyed before them.
  PageCache cache_{page_cache::DEFAULT_MIN_INTERVAL_S, clock_};
};

TEST_F(PageCacheTest, TwoHitsWithinTheIntervalGiveTheSameBytesAndNoRebuild) {
  EXPECT_EQ(page(), "page 1");
  clock_.advance(9.5);
  EXPECT_EQ(page(), "page 1");
  EXPECT_EQ(builder_.builds(), 1);
  EXPECT_EQ(cache_.rebuilds_running(), 0u);
}

TEST_F(PageCacheTest, AStalePageIsAnsweredWhileOneRebuildRuns) {
  page();
  clock_.advance(11);
  builder_.hold();
  EXPECT_EQ(page(), "page 1");
  // Without this wait the builder's count could still be 1 when it is checked below, since the
  // rebuild thread may not have entered the builder yet.
  ASSERT_TRUE(builder_.wait_held());
  EXPECT_EQ(cache_.rebuilds_running(), 1u);
  // A hit during the rebuild answers at once and starts none.
  EXPECT_EQ(page(), "page 1");
  EXPECT_EQ(builder_.builds(), 2);
  EXPECT_EQ(cache_.rebuilds_running(), 1u);
  builder_.release();
  ASSERT_TRUE(settled());
  EXPECT_EQ(page(), "page 2");
  EXPECT_EQ(builder_.builds(), 2);
}

// Ranged answers count up from 2 to 5 without the clock moving, while the unranged page in between
// is still number 1.
TEST_F(PageCacheTest, RangedViewsAreBuiltEveryTimeAndLeaveTheCachedPageAlone) {
  EXPECT_EQ(page(), "page 1");
  EXPECT_EQ(page(true), "page 2");
  EXPECT_EQ(page(true), "page 3");
  EXPECT_EQ(page(), "page 1");
  auto data = cache_.current_data_versioned(
      "SN1", true, [] { return "v1"; }, builder_.data_build());
  EXPECT_EQ(data.body, "page 4");
  EXPECT_EQ(cache_
                .current_data_versioned(
                    "SN1", true, [] { return "v1"; }, builder_.data_build())
                .body,
            "page 5");
}

TEST_F(PageCacheTest, AFailedBackgroundRebuildKeepsTheOldPageAndTriesAgainLater) {
  page();
  clock_.advance(11);
  builder_.fail(true);
  LogCapture log;
  page();
  ASSERT_TRUE(log.wait_for("background page rebuild failed"));
  ASSERT_TRUE(settled());
  // Failure is switched off only after the failed rebuild has logged and ended; done earlier,
  // build 2 could have succeeded.
  builder_.fail(false);
  EXPECT_EQ(page(), "page 1");  // starts the next try
  ASSERT_TRUE(settled());
  // Build 1 was the first page and build 2 failed, so the retry is number 3.
  EXPECT_EQ(page(), "page 3");
}

// With no older page to fall back on, the build runs inline and its exception passes through
// current_html. The failed build was number 1, so the next call gives page 2 and not a stored
// error.
TEST_F(PageCacheTest, AFailedFirstBuildReachesTheCallerAndStoresNothing) {
  builder_.fail(true);
  EXPECT_THROW(page(), Error);
  builder_.fail(false);
  EXPECT_EQ(page(), "page 2");
}

TEST_F(PageCacheTest, ARebuildThatStartedBeforeAnInvalidationStoresNothing) {
  page();
  clock_.advance(11);
  builder_.hold();
  page();
  ASSERT_TRUE(builder_.wait_held());
  // Build 2 is still held here. Its result arrives after the invalidation and must be discarded,
  // or readers would get a page made from data that has since been dropped.
  cache_.forget();
  builder_.release();
  ASSERT_TRUE(settled());
  // The slot starts afresh: built now, not the page made before the invalidation.
  EXPECT_EQ(page(), "page 3");
}

TEST_F(PageCacheTest, DroppingPagesKeepsTheDataAndStopsNoFutureRebuild) {
  page();
  auto first = cache_.current_data_versioned(
      "SN1", false, [] { return "v1"; }, builder_.data_build());
  EXPECT_EQ(first.body, "page 2");
  clock_.advance(11);
  builder_.hold();
  page();
  ASSERT_TRUE(builder_.wait_held());
  cache_.drop_pages();
  builder_.release();
  ASSERT_TRUE(settled());
  // Number 1 was the first page, 2 the data and 3 the rebuild that drop_pages() overtook, so the
  // inline build is number 4.
  EXPECT_EQ(page(), "page 4");  // built inline again
  clock_.advance(11);
  EXPECT_EQ(page(), "page 4");  // and rebuilt behind the reader once stale
  ASSERT_TRUE(settled());
  EXPECT_EQ(page(), "page 5");
}

TEST_F(PageCacheTest, DataIsRebuiltInlineOnceStaleAndKeepsTheVersionItWasBuiltAt) {
  std::string version = "v1";
  auto get = [&] {
    return cache_.current_data_versioned(
        "", false, [&] { return version; }, builder_.data_build());
  };
  auto data = get();
  EXPECT_EQ(data.version, "v1");
  EXPECT_EQ(data.body, "page 1");
  version = "v2";
  clock_.advance(5);
  data = get();
  // Still the body built at v1, paired with v1, so a page holding it asks again later.
  EXPECT_EQ(data.version, "v1");
  EXPECT_EQ(data.body, "page 1");
  // Makes the data 11 seconds old in total, past the interval. The new body comes back from this
  // same call, with no wait for a background build.
  clock_.advance(6);
  data = get();
  EXPECT_EQ(data.version, "v2");
  EXPECT_EQ(data.body, "page 2");
  // Each build was handed the version it is stored with, worked out once per request.
  EXPECT_EQ(builder_.versions(), (std::vector<std::string>{"v1", "v2"}));
}

TEST_F(PageCacheTest, TheDataVersionIsWorkedOutOncePerRequestAndHandedToTheBuild) {
  int asked = 0;
  auto version = [&] { return "v" + std::to_string(++asked); };
  EXPECT_EQ(cache_.current_data_versioned("", true, version, builder_.data_build()).version, "v1");
  EXPECT_EQ(cache_.current_data_versioned("", false, version, builder_.data_build()).version, "v2");
  EXPECT_EQ(cache_.current_data_versioned("", false, version, builder_.data_build()).version, "v2");  // cached
  // The third request also asks for a version and gets v3, but the cached body is still fresh, so
  // the answer keeps v2 and nothing is built.
  EXPECT_EQ(asked, 3);
  EXPECT_EQ(builder_.versions(), (std::vector<std::string>{"v1", "v2"}));
}

// The clock stands still, so the new number for core B at the end can only come from forget().
TEST_F(PageCacheTest, CoresHaveSlotsOfTheirOwnAndForgetEmptiesThemAll) {
  EXPECT_EQ(cache_.current_html("A", false, builder_.build()), "page 1");
  EXPECT_EQ(cache_.current_html("B", false, builder_.build()), "page 2");
  EXPECT_EQ(cache_.current_html("A", false, builder_.build()), "page 1");
  cache_.forget();
  EXPECT_EQ(cache_.current_html("B", false, builder_.build()), "page 3");
}

}  // namespace
}  // namespace corvale::testing
