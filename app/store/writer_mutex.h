// The lock of the store's writer connection, re-entrant. When its outermost holder lets go
// after rows were changed through the connection, the commit watch hears of it, once the lock
// is released: every write is committed by then, so a read that follows the new count sees it.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>

#include "app/store/commit_watch.h"
#include "app/store/sqlite.h"

namespace corvale::storage {

class WriterMutex {
 public:
  // Both must outlive the mutex; the connection may be empty (not yet open, or closed).
  WriterMutex(const std::optional<sqlite::Connection>& writer, CommitWatch& commits)
      : writer_(writer), commits_(commits) {}
  WriterMutex(const WriterMutex&) = delete;
  WriterMutex& operator=(const WriterMutex&) = delete;

  void lock() {
    mutex_.lock();
    entered();
  }
  bool try_lock() {
    if (!mutex_.try_lock()) return false;
    entered();
    return true;
  }
  void unlock() {
    if (--depth_ > 0) {
      mutex_.unlock();
      return;
    }
    const bool changed = changes() != changes_at_entry_;
    mutex_.unlock();
    if (changed) commits_.written();
  }

 private:
  void entered() {
    if (depth_++ == 0) changes_at_entry_ = changes();
  }
  std::int64_t changes() const { return writer_ ? writer_->total_changes() : 0; }

  const std::optional<sqlite::Connection>& writer_;
  CommitWatch& commits_;
  std::recursive_mutex mutex_;
  // Held by the holder alone.
  int depth_ = 0;
  std::int64_t changes_at_entry_ = 0;
};

}  // namespace corvale::storage
