// Whether anything was committed to the recording since the last look, by this process or by
// another one (a `record` run beside the service): a count that grows with each commit seen.
// This process's own commits count as they happen (written()); another's are seen by a look at
// the file, a short read transaction on a read-only connection of its own, taken at most every
// LOOK_INTERVAL_S and by one thread at a time: the pages' polls ask for the count on every
// request, and one look per request made every request wait on the file and on each other.
// Safe from any thread; after close() asking throws StorageError.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>

#include "app/base/clock.h"
#include "app/store/sqlite.h"

namespace corvale::storage {

// How stale another process's commit may be to this one's readers.
inline constexpr double LOOK_INTERVAL_S = 0.1;

class CommitWatch {
 public:
  CommitWatch(std::filesystem::path path, Clock& clock);
  CommitWatch(const CommitWatch&) = delete;
  CommitWatch& operator=(const CommitWatch&) = delete;

  // The count now. A value read after this returned sees every commit the count stands for.
  std::uint64_t version();
  // This process committed; called once the commit is through.
  void written() { own_.fetch_add(1); }
  void close();

 private:
  void look();  // with mutex_ held

  const std::filesystem::path path_;
  Clock& clock_;
  std::atomic<bool> closed_{false};
  std::atomic<std::uint64_t> own_{0};     // commits of this process
  std::atomic<std::uint64_t> looked_{0};  // commits seen by looking at the file
  std::atomic<double> next_look_{0};      // monotonic

  std::mutex mutex_;  // guards the two below; held only by a look
  std::optional<sqlite::Connection> connection_;
  std::int64_t last_seen_ = 0;
};

}  // namespace corvale::storage
