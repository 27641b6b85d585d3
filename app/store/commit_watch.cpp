#include "app/store/commit_watch.h"

#include "app/store/storage_readers.h"
#include "app/store/storage_schema.h"

namespace corvale::storage {

CommitWatch::CommitWatch(std::filesystem::path path, Clock& clock) : path_(std::move(path)), clock_(clock) {}

std::uint64_t CommitWatch::version() {
  if (closed_.load()) throw StorageError("the recording store is closed");
  const double now = clock_.monotonic();
  if (now >= next_look_.load()) {
    // A thread that finds another one looking takes the count as it stands: every commit it
    // stands for is already visible.
    std::unique_lock lock(mutex_, std::try_to_lock);
    if (lock.owns_lock() && now >= next_look_.load()) {
      look();
      next_look_.store(now + LOOK_INTERVAL_S);
    }
  }
  return looked_.load() + own_.load();
}

void CommitWatch::look() {
  if (closed_.load()) throw StorageError("the recording store is closed");
  if (!connection_) {
    connection_.emplace(path_, sqlite::OpenOptions{.create = false, .busy_timeout_s = READER_BUSY_TIMEOUT_S});
    connection_->exec("PRAGMA query_only=ON");
    looked_.fetch_add(1);  // a first look knows nothing of what came before
  }
  // SQLite's own count of commits by other connections; this one never writes, so it counts
  // every commit of another.
  sqlite::Statement& statement = connection_->cached("PRAGMA data_version");
  const sqlite::Rows rows = statement.all();
  const std::int64_t seen = rows.empty() ? 0 : rows.front()[0].integer_or(0);
  if (seen != last_seen_) looked_.fetch_add(1);
  last_seen_ = seen;
}

void CommitWatch::close() {
  std::lock_guard lock(mutex_);
  closed_.store(true);
  connection_.reset();
}

}  // namespace corvale::storage
