#include "app/store/commit_watch.h"

#include "app/store/storage_readers.h"
#include "app/store/storage_schema.h"

namespace corvale::storage {

CommitWatch::CommitWatch(std::filesystem::path path) : path_(std::move(path)) {}

std::uint64_t CommitWatch::version() {
  std::lock_guard lock(mutex_);
  if (closed_) throw StorageError("the recording store is closed");
  if (!connection_) {
    connection_.emplace(path_, sqlite::OpenOptions{.create = false, .busy_timeout_s = READER_BUSY_TIMEOUT_S});
    connection_->exec("PRAGMA query_only=ON");
    ++version_;  // a first look knows nothing of what came before
  }
  // SQLite's own count of commits by other connections; this one never writes, so it counts
  // every commit.
  sqlite::Statement& statement = connection_->cached("PRAGMA data_version");
  const sqlite::Rows rows = statement.all();
  const std::int64_t seen = rows.empty() ? 0 : rows.front()[0].integer_or(0);
  if (seen != last_seen_) ++version_;
  last_seen_ = seen;
  return version_;
}

void CommitWatch::close() {
  std::lock_guard lock(mutex_);
  closed_ = true;
  connection_.reset();
}

}  // namespace corvale::storage
