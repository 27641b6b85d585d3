// The recording store over SQLite: one object per process over one recording file, shared by
// every recorder, loop and request handler, with the contracts RecordStore states. Safe from any
// thread: messages are queued under a lock of their own and written in batches under one
// re-entrant writer lock, everything else writes straight through, and `query` never waits for
// the writer. A recorder's add never waits for the writer lock or for a compaction: when either
// is held, its rows stay queued for the holder or the flush timer. With the flush timer on, a
// full batch is written by the store's own writer thread, so a recorder's add does no SQLite
// work; without it, by the add that filled it. The clock must outlive the store.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "app/base/clock.h"
#include "app/store/commit_watch.h"
#include "app/store/fields.h"
#include "app/store/plan_routes.h"
#include "app/store/record_store.h"
#include "app/store/sqlite.h"
#include "app/store/storage_census.h"
#include "app/store/storage_readers.h"
#include "app/store/storage_schema.h"
#include "app/store/writer_mutex.h"

namespace corvale::storage {

// A batch is written at 50 rows, or once its rows are 5 s old (the flush timer writes a queue
// that stops growing), so a robot's messages cost one transaction per batch, not per message.
inline constexpr std::size_t BATCH_SIZE = 50;
inline constexpr double BATCH_SECONDS = 5.0;
// Rows kept while the file stays busy (a long VACUUM, another process); beyond it the oldest
// go, logged and counted in lost_rows. About ten minutes of eight robots at full rate, and a
// few tens of megabytes.
inline constexpr std::size_t MAX_QUEUED_ROWS = 10000;
// A queue this long (or half the bound, when that is less) while no purge or compaction holds
// the file means adds come faster than the writer thread writes them: the add waits for it to
// catch up, at most CATCH_UP_WAIT_S, rather than let the queue run to its bound.
inline constexpr std::size_t CATCH_UP_ROWS = 500;
inline constexpr double CATCH_UP_WAIT_S = 1.0;
// Samples or payloads removed per committed transaction of a batched purge, the writer lock
// released and a short pause taken between batches: a purge of months can run for minutes, and
// recorders and readers get in between instead of waiting for it all.
inline constexpr std::int64_t PURGE_BATCH = 5000;
inline constexpr double PURGE_BREATHE_S = 0.05;
// After a compaction the log is folded back with retries this far apart, about a minute in
// all: a truncating checkpoint answers busy at once while another one runs (the recorders'
// automatic one can be long after a large compaction). Past that the log folds on its own later.
inline constexpr int CHECKPOINT_ATTEMPTS = 120;
inline constexpr double CHECKPOINT_RETRY_S = 0.5;
// How long a compaction waits for a lock held elsewhere before it gives up. Generous: the owner
// asked for it, and the recorders' batches stay queued while it runs rather than being lost.
inline constexpr double VACUUM_BUSY_TIMEOUT_S = 600.0;
// Age at which usage() starts a background recount; summing every payload can take minutes on
// an SD card, and the figures are rough anyway.
inline constexpr double USAGE_TTL_S = 3600.0;
// Rows per transaction of the route deduplication; the writer lock is released between.
inline constexpr std::int64_t DEDUPE_BATCH = 200;

// Compaction refused before it started: not enough free room beside the recording.
class NotEnoughRoom : public StorageError {
 public:
  using StorageError::StorageError;
  std::string_view kind() const noexcept override { return "not_enough_room"; }
};

struct StorageOptions {
  bool keep_raw = true;
  std::size_t batch_size = BATCH_SIZE;
  double batch_seconds = BATCH_SECONDS;
  // How long the writer waits for a lock held elsewhere before a batch counts as busy.
  double busy_timeout_s = WRITER_BUSY_TIMEOUT_S;
  std::size_t max_queued_rows = MAX_QUEUED_ROWS;
  // Run the thread that writes a queue older than batch_seconds when no add comes.
  bool flush_timer = true;  // also the writer thread
  // The pause between a batched purge's batches, on the store's clock; 0 for none (a test on a
  // fake clock that nobody moves while it purges).
  double purge_breathe_s = PURGE_BREATHE_S;
  // Free bytes on the volume holding a folder; the file system's figure when empty.
  std::function<std::int64_t(const std::filesystem::path&)> free_space = nullptr;
};

class Storage final : public RecordStore {
 public:
  // Opens (creating when missing) the recording at `path`: StorageError for a file of a
  // newer schema (left untouched), sqlite::Error for one that is not a database.
  // The clock must outlive the store.
  explicit Storage(std::filesystem::path path, StorageOptions options = {}, Clock& clock = system_clock());
  ~Storage() override;
  Storage(const Storage&) = delete;
  Storage& operator=(const Storage&) = delete;

  const std::filesystem::path& path() const { return path_; }
  // Whether add keeps each message's payload beside its sample columns; a change applies from
  // the next add.
  bool keep_raw() const { return keep_raw_.load(); }
  void set_keep_raw(bool keep) { keep_raw_.store(keep); }
  // True while a batched purge, purge_status_raw or vacuum runs.
  bool housekeeping() const { return housekeeping_.load(); }
  // A batched purge under way ends after the batch it is in, and later ones after their first:
  // the process is stopping, and the next sweep goes on from where this one ended.
  void stop_housekeeping() { housekeeping_stopped_.store(true); }
  // True while a compaction rewrites the file, when added rows only queue.
  bool compacting() const { return compacting_.load(); }
  // The sample columns the file lacked when it was opened, in table order.
  const std::vector<std::string>& added_columns() const { return added_columns_; }
  // Rows waiting to be written (tests and diagnostics).
  std::size_t queued_rows();
  // Read connections open to this store, in use or idle.
  std::size_t read_connections() { return readers_.open_count(); }

  // ---- Writer (storage.cpp, storage_writes.cpp) ----
  std::int64_t start_session(std::string_view transport, const Serial& serial = std::nullopt,
                             const std::optional<std::string>& note = std::nullopt) override;
  void end_session(std::int64_t session_id) override;
  // Extraction (done by the caller, or by the add without a row) and compression run before
  // the writer lock, so recorders of several robots overlap there.
  using RecordStore::add;
  void add(const transport::Message& message, fields::ExtractedRow row, std::int64_t session_id) override;
  void flush() override;
  bool flush_for_read() override;
  // Also stops the flush timer and closes every read connection.
  void close() override;

  void note_area_height(const Serial& serial, std::int64_t area_id, std::optional<std::int64_t> height,
                        std::optional<double> at = std::nullopt) override;
  bool record_area_cut(const Serial& serial, std::int64_t area_id, double at, std::optional<std::int64_t> height,
                       double peak) override;
  std::int64_t save_map(const Json& map, const Serial& serial) override;
  bool save_map_if_changed(const Json& map, const Serial& serial) override;
  void add_weather(double ts, std::string_view station_id, std::string_view units, const Json& reading) override;
  std::int64_t add_sleep_gap(double started_at, double ended_at, std::string_view kind,
                             std::optional<std::int64_t> session_id) override;
  void record_alert(const Serial& serial, std::string_view key, std::string_view label,
                    const std::optional<std::string>& detail, const std::optional<std::string>& severity, double at,
                    std::optional<double> cleared_at = std::nullopt,
                    std::optional<double> acknowledged_at = std::nullopt) override;
  void record_delivery(const Serial& serial, std::string_view key, double at, const Json& deliveries) override;
  void save_daily_summary(const Json& row) override;
  LostRows lost_rows(std::int64_t session_id) override;

  // ---- Reads (storage_reads.cpp, storage_usage.cpp) ----
  // On a pooled read-only connection: no flush, no lock.
  Rows query(std::string_view sql, const Params& params = {}) override;
  void each_row(std::string_view sql, const Params& params, const RowFn& each) override;
  void read_snapshot(const std::function<void(const EachRow& each_row)>& reads) override;
  // Kept per core with the commit count they were read at (storage_latest.cpp).
  std::optional<PositionFix> latest_position(const std::string& core) override;
  bool has_maps() override;
  Stats stats() override;
  std::vector<std::string> serials() override;
  std::vector<Serial> recorded_serials() override;
  std::optional<double> oldest_sample_ts(const Serial& serial) override;
  std::vector<std::string> summarized_days(const Serial& serial) override;
  Rows day_rows(const Serial& serial, double start, double end) override;
  Rows daily_summaries(const Serial& serial, std::int64_t days = DAILY_SUMMARY_DAYS) override;
  std::optional<Json> latest_plan(const Serial& serial = std::nullopt) override;
  std::optional<MapSnapshot> latest_map(const Serial& serial = std::nullopt) override;
  std::vector<MapSnapshot> map_snapshots(const Serial& serial = std::nullopt,
                                         std::int64_t limit = MAP_SNAPSHOT_LIMIT) override;
  std::optional<Json> raw_payload(std::int64_t sample_id) override;
  Rows alert_history(const Serial& serial = std::nullopt, std::optional<double> since = std::nullopt,
                     std::optional<double> until = std::nullopt, std::int64_t limit = ALERT_HISTORY_LIMIT) override;
  Rows sleep_gaps(std::optional<double> since = std::nullopt, std::optional<double> until = std::nullopt,
                  const std::vector<std::string>& kinds = {}) override;
  std::optional<std::int64_t> area_height_at(const Serial& serial, std::int64_t area_id, double at) override;
  double last_area_cut_ts(const Serial& serial) override;
  std::vector<AreaCut> area_cuts(const Serial& serial, std::int64_t limit = AREA_CUTS_LIMIT) override;
  std::map<std::int64_t, AreaCut> last_cut_per_area(const Serial& serial) override;
  std::vector<UnmappedSummary> unmapped_summary(std::int64_t limit = UNMAPPED_SUMMARY_LIMIT) override;
  std::vector<std::string> sample_columns() override;
  // Counted on a connection of its own, never under the writer lock.
  Usage usage() override;
  void invalidate_usage() override;
  std::uint64_t sample_edits() const override { return sample_edits_.load(); }
  std::int64_t history_edits() override;
  // Background recounts started so far (diagnostics).
  std::int64_t usage_recounts();
  Files files() override;

  // ---- Retention and compaction (storage_retention.cpp, storage_compact.cpp) ----
  PurgePreview purge_preview(std::optional<double> days) override;
  // With days, in batches of PURGE_BATCH (samples with their payloads, or payloads alone);
  // everything, or every payload, in one transaction.
  PurgeResult purge(std::optional<double> days, bool raw_only = false) override;
  // In batches of PURGE_BATCH.
  PurgeResult purge_status_raw(double days) override;
  Footprint robot_footprint(const Serial& serial) override;
  ForgetResult forget_robot(const Serial& serial) override;
  Room room_for_compact() override;
  PageUse page_use() override;
  // Holds no store lock while SQLite rewrites the file: readers go on, added rows stay queued
  // (up to max_queued_rows) and are written once it ends, and reads that would flush first go
  // on without the queued rows; the other writers wait on SQLite's own lock for up to their
  // busy timeout.
  VacuumResult vacuum() override;
  // On a connection of its own, so a busy reader elsewhere costs at most `wait`; also run when
  // the store opens.
  TrimResult trim_log(double wait = TRIM_LOG_WAIT_S) override;
  // Both work in transactions of a few hundred rows and release the writer lock between
  // them, so recorders keep writing during a long run; a failure rolls back its own batch.
  DedupeResult dedupe_plan_paths(const Progress& progress = {}) override;
  ReextractResult reextract(std::int64_t batch = REEXTRACT_BATCH, const Progress& progress = {}) override;

 private:
  // One queued sample. The leading four columns, then FIELD_COLUMNS, in insert order.
  struct PendingRow {
    std::int64_t session_id = 0;
    double ts = 0;
    std::optional<std::string> serial;
    std::string kind;
    std::vector<fields::FieldValue> values;
    std::shared_ptr<const std::string> payload;  // bytes for raw_messages, null when none kept
    bool is_original = false;
    std::string topic;
    // Routes the payload refers to that could not be stored at once (the writer lock was held,
    // or a compaction ran): written in the row's batch ahead of it, so a reference is never
    // committed without its route and an add never waits for the file.
    std::vector<plan_routes::Route> routes;
    std::uint64_t number = 0;  // 1, 2, ... in the order rows were queued
  };
  struct KeptPayload {
    std::shared_ptr<const std::string> bytes;  // null when none kept
    bool is_original = false;
    std::vector<plan_routes::Route> routes;  // to store ahead of the row
  };
  using Lock = std::unique_lock<WriterMutex>;
  using QueueLock = std::lock_guard<std::mutex>;
  // Raises a flag for its own life, so every way out lowers it.
  class RaisedFlag {
   public:
    explicit RaisedFlag(std::atomic<bool>& flag) : flag_(flag) { flag_.store(true); }
    ~RaisedFlag() { flag_.store(false); }
    RaisedFlag(const RaisedFlag&) = delete;
    RaisedFlag& operator=(const RaisedFlag&) = delete;

   private:
    std::atomic<bool>& flag_;
  };

  sqlite::Connection& writer();  // the open writer connection; StorageError after close
  double now() const { return clock_.wall(); }

  // storage.cpp: the batch. note_census, flush_due, bound_queue and count_lost are called
  // under the queue lock.
  KeptPayload kept_payload(const transport::Message& message) const;
  void note_census(const transport::Message& message);
  bool flush_due() const;
  void bound_queue();
  // Under the writer lock: writes the queue (its oldest `most` rows) and the census. `own`
  // numbers the row of the add that flushes, which a failure reports to its caller rather than
  // counting it lost.
  void flush_locked(std::uint64_t own = 0, std::size_t most = SIZE_MAX);
  // Under the writer lock, for a read that must see queued rows: a busy file, or a compaction,
  // leaves them queued (false) and the read goes on.
  bool flush_before_read();
  void write_batch(const std::deque<PendingRow>& rows, const UnmappedCensus& census);
  void keep_busy_batch(std::deque<PendingRow> rows, UnmappedCensus census, const sqlite::Error& error);
  void lose_batch(const std::deque<PendingRow>& rows, const UnmappedCensus& census, const std::exception& error,
                  std::uint64_t own);
  void count_lost(const PendingRow& row);
  void run_flush_timer(std::stop_token stop);
  void run_writer(std::stop_token stop);

  // storage_writes.cpp: routes.
  void store_routes(const std::vector<plan_routes::Route>& routes);
  std::optional<std::string> fetch_route(const std::string& hash);
  Json restore_routes(const Json& payload);
  Json decode_kept(const std::string& bytes);

  // storage_usage.cpp.
  Usage count_usage();
  void start_recount();

  // storage_retention.cpp.
  std::int64_t delete_raw_in_batches(const std::string& select_ids, double cutoff);
  PurgeResult delete_samples_in_batches(double cutoff);
  void breathe();  // between two batches, with no lock held
  PurgeResult purge_in_one_transaction(bool raw_only);  // everything, or every payload
  std::optional<double> cutoff_of(std::optional<double> days) const;

  // storage_compact.cpp.
  std::int64_t count_after_flush(const std::string& sql);
  // Hands `each` the rows `select` gives after the last id seen (its one parameter; the id
  // is each row's first column), one batch per transaction under the writer lock, which is
  // released between batches; `between` runs after each batch with its row count, unlocked.
  void in_batches(const std::string& select, const std::function<void(const RowView&)>& each,
                  const std::function<void(std::int64_t rows)>& between);
  VacuumResult fold_log_after_vacuum(sqlite::Connection& connection);
  void write_rows_queued_meanwhile();
  std::int64_t free_bytes(const std::filesystem::path& folder) const;

  const std::filesystem::path path_;
  const StorageOptions options_;
  Clock& clock_;
  std::atomic<bool> keep_raw_;
  std::atomic<bool> housekeeping_{false};
  std::atomic<bool> compacting_{false};  // a VACUUM holds the file: added rows only queue
  std::atomic<bool> housekeeping_stopped_{false};
  std::atomic<bool> closed_{false};
  std::atomic<std::uint64_t> sample_edits_{0};
  std::vector<std::string> added_columns_;

  WriterMutex writer_lock_;  // guards the writer connection; taken before queue_lock_
  std::optional<sqlite::Connection> writer_;

  std::mutex queue_lock_;  // guards everything below up to the readers
  std::deque<PendingRow> queue_;
  UnmappedCensus census_;
  double last_flush_ = 0;  // monotonic
  bool batch_waiting_ = false;  // a full batch for the writer thread
  bool writer_behind_ = false;  // it did not catch up within an add's wait
  std::condition_variable_any batch_full_;
  std::condition_variable_any batch_written_;
  std::uint64_t rows_queued_ = 0;
  std::map<std::int64_t, LostRows> lost_;

  ReadConnections readers_;
  CommitWatch commits_;

  // Reads kept until the next commit, each with the count it was read at.
  template <class T>
  struct Kept {
    std::uint64_t version = 0;
    T value;
  };
  std::mutex kept_lock_;  // guards the two below only
  std::map<std::string, Kept<std::optional<PositionFix>>> positions_;
  std::optional<Kept<bool>> maps_;

  std::mutex usage_lock_;  // guards the census cache and the recount mark only
  std::optional<Usage> usage_cache_;
  bool recount_running_ = false;
  std::int64_t recounts_ = 0;
  std::jthread recount_thread_;

  std::jthread flush_timer_;
  std::jthread writer_thread_;
};

}  // namespace corvale::storage
