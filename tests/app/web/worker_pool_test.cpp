/*
 * Checks how a worker pool starts, keeps and ends its threads, by holding jobs inside a Gate while
 * the test counts. Threads are counted both through the pool and by their names in the process,
 * pool-busy while working and pool-idle while waiting. Gates and counters are declared before the
 * pool because its jobs refer to them.
 */
#include "app/web/worker_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <stdexcept>

#include "tests/fakes/threads.h"
#include "tests/fakes/wait.h"

namespace corvale::worker_pool {
namespace {

// Jobs that wait, each inside, until the test opens the gate.
class Gate {
 public:
  // Counts itself in before it waits, so inside() tells how many jobs have started and are held.
  // The gate stays open once opened, and later callers pass straight through.
  void wait_open() {
    std::unique_lock lock(mutex_);
    ++inside_;
    changed_.notify_all();
    changed_.wait(lock, [this] { return open_; });
    --inside_;
  }
  void open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }
  int inside() {
    std::lock_guard lock(mutex_);
    return inside_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int inside_ = 0;
  bool open_ = false;
};

TEST(WorkerPool, EveryJobRunsAtOnceAndUpToTheKeptNumberOfThreadsWaitAfter) {
  struct Case {
    std::size_t kept;
    int jobs;
  };
  // Nothing kept, fewer kept than jobs, as many, and more. The number that stays is the smaller of
  // the two: 2 of 6 jobs' threads, but 3 when 8 may be kept.
  const Case cases[] = {{0, 3}, {2, 6}, {8, 8}, {8, 3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "kept " << c.kept << ", jobs " << c.jobs);
    Gate gate;
    std::atomic<int> done{0};
    WorkerPool pool("pool-busy", "pool-idle", c.kept);
    for (int i = 0; i < c.jobs; ++i) {
      pool.run([&] {
        gate.wait_open();
        done.fetch_add(1);
      });
    }
    EXPECT_TRUE(testing::eventually([&] { return gate.inside() == c.jobs; })) << "no job waits for another";
    EXPECT_EQ(pool.threads(), static_cast<std::size_t>(c.jobs));
    EXPECT_EQ(testing::threads_named("pool-busy"), c.jobs);
    gate.open();
    const std::size_t stay = std::min(c.kept, static_cast<std::size_t>(c.jobs));
    // A thread counts its job done before it joins the waiting ones, so both are waited for.
    EXPECT_TRUE(testing::eventually(
        [&] { return done.load() == c.jobs && pool.threads() == stay && pool.waiting() == stay; }));
    EXPECT_TRUE(testing::eventually([&] { return testing::threads_named("pool-idle") == static_cast<int>(stay); }));
  }
  EXPECT_TRUE(testing::eventually([] { return testing::threads_named("pool-") == 0; })) << "gone with their pools";
}

TEST(WorkerPool, AWaitingThreadTakesTheNextJobAndGoesOnPastAThrowingOne) {
  WorkerPool pool("pool-busy", "pool-idle", 1);
  std::atomic<int> done{0};
  pool.run([] { throw std::runtime_error("a job that fails"); });
  // The thread must be waiting again before the next job comes, or the pool would start a second
  // one for it. This also shows that the exception did not end the thread.
  ASSERT_TRUE(testing::eventually([&] { return pool.waiting() == 1; }));
  for (int i = 0; i < 20; ++i) {
    pool.run([&] { done.fetch_add(1); });
    ASSERT_TRUE(testing::eventually([&] { return done.load() == i + 1 && pool.waiting() == 1; }));
    EXPECT_EQ(pool.threads(), 1u) << "one thread served them all";
  }
}

// The inner block destroys the pool while one thread is held at the gate and another is idle. Only
// the idle one may end with it; finished and the gate live outside the block because the held job
// still uses them.
TEST(WorkerPool, AJobStillRunningWhenThePoolGoesFinishesOnItsThread) {
  Gate gate;
  std::atomic<bool> finished{false};
  {
    WorkerPool pool("pool-busy", "pool-idle", 4);
    pool.run([&] {
      gate.wait_open();
      finished = true;
    });
    ASSERT_TRUE(testing::eventually([&] { return gate.inside() == 1; }));
    pool.run([] {});  // on a second thread, which then waits
    ASSERT_TRUE(testing::eventually([&] { return pool.waiting() == 1; }));
  }
  EXPECT_TRUE(testing::eventually([] { return testing::threads_named("pool-idle") == 0; }))
      << "the waiting thread ended with the pool";
  // The gate is still closed, so the pool's destructor returned without waiting for the job.
  EXPECT_FALSE(finished.load());
  gate.open();
  EXPECT_TRUE(testing::eventually([&] { return finished.load(); }));
  EXPECT_TRUE(testing::eventually([] { return testing::threads_named("pool-") == 0; }));
}

}  // namespace
}  // namespace corvale::worker_pool
