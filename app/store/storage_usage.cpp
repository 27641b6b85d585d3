// The usage census behind the storage page. Summing every kept payload can take minutes
// on an SD card, so the figures are cached for an hour, recounted in the background on a
// connection of their own, and never counted under the writer lock.
#include <pthread.h>

#include <cmath>

#include "app/base/log.h"
#include "app/store/storage.h"

namespace corvale::storage {
namespace {

constexpr double USAGE_BUSY_TIMEOUT_S = 60.0;

std::int64_t count(sqlite::Connection& db, std::string_view sql) { return db.scalar(sql).integer_or(0); }

}  // namespace

Usage Storage::count_usage() {
  {
    Lock lock(writer_lock_);
    writer();
    flush_before_read();
  }
  Usage usage;
  {
    sqlite::Connection db(path_, sqlite::OpenOptions{.read_only = true, .busy_timeout_s = USAGE_BUSY_TIMEOUT_S});
    usage.raw_bytes = count(db, "SELECT COALESCE(SUM(LENGTH(payload)), 0) FROM raw_messages");
    usage.plan_path_bytes = count(db, "SELECT COALESCE(SUM(LENGTH(payload)), 0) FROM plan_paths");
    usage.map_bytes = count(db, "SELECT COALESCE(SUM(LENGTH(payload)), 0) FROM maps");
    Row span = db.query("SELECT COUNT(*) AS n, MIN(ts) AS first_ts, MAX(ts) AS last_ts FROM samples").at(0);
    usage.samples = span["n"].integer_or(0);
    usage.first_ts = span["first_ts"].real();
    usage.last_ts = span["last_ts"].real();
    usage.sessions = count(db, "SELECT COUNT(*) FROM sessions");
    usage.cores = count(db, "SELECT COUNT(DISTINCT serial) FROM samples");
  }
  Files sizes = files();
  usage.file_bytes = sizes.db + sizes.wal + sizes.shm;
  usage.log_bytes = sizes.wal;
  if (usage.first_ts && usage.last_ts && *usage.first_ts != 0 && *usage.last_ts != 0) {
    usage.span_hours = (*usage.last_ts - *usage.first_ts) / 3600.0;
  }
  if (usage.span_hours > 0.5) usage.bytes_per_hour = static_cast<double>(usage.file_bytes) / usage.span_hours;
  usage.computed_at = now();
  return usage;
}

Usage Storage::usage() {
  {
    std::lock_guard lock(usage_lock_);
    if (usage_cache_ && usage_cache_->computed_at != 0) {
      Usage copy = *usage_cache_;
      double age = std::max(0.0, now() - copy.computed_at);
      copy.age_s = std::llround(age);
      if (age >= USAGE_TTL_S && !recount_running_) start_recount();
      return copy;
    }
  }
  // Nothing cached, or invalidated by a purge: this caller waits for the count.
  Usage fresh = count_usage();
  std::lock_guard lock(usage_lock_);
  usage_cache_ = fresh;
  return fresh;
}

// Called with usage_lock_ held.
void Storage::start_recount() {
  recount_running_ = true;
  ++recounts_;
  if (recount_thread_.joinable()) recount_thread_.join();  // the last one has finished
  recount_thread_ = std::jthread([this] {
    pthread_setname_np(pthread_self(), "storage-usage");
    std::optional<Usage> fresh;
    try {
      fresh = count_usage();
    } catch (const std::exception& error) {
      log::get("storage")->debug("usage refresh failed: {}", error.what());
    }
    std::lock_guard lock(usage_lock_);
    if (fresh) usage_cache_ = *fresh;
    recount_running_ = false;
  });
}

void Storage::invalidate_usage() {
  std::lock_guard lock(usage_lock_);
  if (usage_cache_) usage_cache_->computed_at = 0;
}

std::int64_t Storage::usage_recounts() {
  std::lock_guard lock(usage_lock_);
  return recounts_;
}

}  // namespace corvale::storage
