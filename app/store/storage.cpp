// Opening and closing the store, and the batched writer: add, flush and the flush timer.
#include "app/store/storage.h"

#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <variant>

#include "app/base/codec.h"
#include "app/base/log.h"

namespace corvale::storage {
namespace {

const std::string RAW_INSERT = "INSERT INTO raw_messages (sample_id, topic, payload, is_original) VALUES (?, ?, ?, ?)";
const std::string CENSUS_UPSERT =
    "INSERT INTO unmapped_fields (serial, path, first_seen, last_seen, samples, last_value) "
    "VALUES (?, ?, ?, ?, ?, ?) ON CONFLICT(serial, path) DO UPDATE SET last_seen = excluded.last_seen, "
    "samples = samples + excluded.samples, last_value = excluded.last_value";

void bind_field(sqlite::Statement& statement, int index, const fields::FieldValue& value) {
  if (const auto* integer = std::get_if<std::int64_t>(&value)) {
    statement.bind_int64(index, *integer);
  } else if (const auto* real = std::get_if<double>(&value)) {
    statement.bind_double(index, *real);
  } else if (const auto* text = std::get_if<std::string>(&value)) {
    statement.bind_text(index, *text);
  } else {
    statement.bind_null(index);
  }
}

}  // namespace

Storage::Storage(std::filesystem::path path, StorageOptions options, Clock& clock)
    : path_(std::move(path)),
      options_(std::move(options)),
      clock_(clock),
      keep_raw_(options_.keep_raw),
      writer_lock_(writer_, commits_),
      readers_(path_),
      commits_(path_, clock_) {
  // VACUUM's temporary copy must land on the volume the room check measured.
  std::filesystem::path folder = std::filesystem::absolute(path_).parent_path();
  std::filesystem::create_directories(folder);
  sqlite::set_temp_directory_once(folder);

  OpenedRecording opened = open_recording(path_, options_.busy_timeout_s, now());
  writer_.emplace(std::move(opened.writer));
  added_columns_ = std::move(opened.added_columns);
  last_flush_ = clock_.monotonic();
  trim_log(TRIM_LOG_WAIT_S);
  if (!added_columns_.empty()) {
    log::named<"storage">()->info(
        "{}: added {} new column(s) — run `corvale reprocess` to backfill them from archived payloads", path_.string(),
        added_columns_.size());
  }
  if (options_.flush_timer) {
    flush_timer_ = std::jthread([this](std::stop_token stop) { run_flush_timer(stop); });
    writer_thread_ = std::jthread([this](std::stop_token stop) { run_writer(stop); });
  }
}

Storage::~Storage() { close(); }

void Storage::close() {
  flush_timer_.request_stop();
  if (flush_timer_.joinable()) flush_timer_.join();
  writer_thread_.request_stop();  // wakes it
  if (writer_thread_.joinable()) writer_thread_.join();
  {
    QueueLock queue(queue_lock_);
    closed_.store(true);  // an add from here on fails instead of queueing a row nobody writes
  }
  {
    Lock lock(writer_lock_);
    if (!writer_) return;
    try {
      flush_locked();
    } catch (const std::exception& error) {
      // A lost batch was logged by the flush; rows kept for a busy file go with the store.
      QueueLock queue(queue_lock_);
      if (!queue_.empty()) {
        log::named<"storage">()->error("closing {}: {} queued row(s) could not be written: {}", path_.string(),
                                       queue_.size(), error.what());
      }
      for (const PendingRow& row : queue_) count_lost(row);
      queue_.clear();
    }
    writer_->close();
    writer_.reset();
  }
  readers_.close();
  commits_.close();
  recount_thread_.request_stop();
  if (recount_thread_.joinable()) recount_thread_.join();
}

sqlite::Connection& Storage::writer() {
  if (!writer_) throw StorageError("the recording store " + path_.string() + " is closed");
  return *writer_;
}

std::size_t Storage::queued_rows() {
  QueueLock queue(queue_lock_);
  return queue_.size();
}

std::int64_t Storage::start_session(std::string_view transport, const Serial& serial,
                                    const std::optional<std::string>& note) {
  Lock lock(writer_lock_);
  writer().query("INSERT INTO sessions (started_at, transport, serial, note) VALUES (?, ?, ?, ?)",
                 {now(), transport, serial, note});
  return writer().last_insert_rowid();
}

void Storage::end_session(std::int64_t session_id) {
  Lock lock(writer_lock_);
  flush_locked();
  writer().query("UPDATE sessions SET ended_at = ? WHERE id = ?", {now(), session_id});
}

// ---- add ----

Storage::KeptPayload Storage::kept_payload(const transport::Message& message) const {
  KeptPayload kept;
  if (!keep_raw_.load()) return kept;
  if (message.kind() == transport::PLAN_FEEDBACK) {
    std::optional<plan_routes::Slimmed> slimmed = plan_routes::slim(message.data());
    kept.is_original = !slimmed;
    kept.bytes = std::make_shared<const std::string>(codec::compress(slimmed ? slimmed->payload : message.data()));
    if (slimmed) kept.routes = std::move(slimmed->routes);
  } else if (message.raw()) {
    kept.bytes = message.raw();  // shared with the message, not copied
    kept.is_original = true;
  } else {
    kept.bytes = std::make_shared<const std::string>(codec::compress(message.data()));
  }
  return kept;
}

void Storage::note_census(const transport::Message& message) {
  if (census_.full()) return;
  try {
    const std::optional<std::string>& serial = message.serial();
    census_.note(serial ? std::string_view(*serial) : std::string_view(), message.data(), message.ts());
  } catch (const std::exception& error) {
    log::named<"storage">()->debug("unmapped census skipped a message from {}: {}", message.topic(), error.what());
  }
}

void Storage::add(const transport::Message& message, fields::ExtractedRow extracted, std::int64_t session_id) {
  // Compression needs no lock: recorders of several robots overlap here.
  PendingRow row;
  row.session_id = session_id;
  row.ts = message.ts();
  row.serial = message.serial();
  row.kind = message.kind();
  row.values = std::move(extracted).take_values();
  KeptPayload kept = kept_payload(message);
  row.payload = std::move(kept.bytes);
  row.is_original = kept.is_original;
  row.topic = message.topic();
  if (!kept.routes.empty()) {
    // Committed at once, ahead of the batch that refers to them, when the file is free;
    // otherwise written in the row's own batch, still ahead of it.
    Lock lock(writer_lock_, std::try_to_lock);
    if (lock.owns_lock() && writer_ && !compacting_.load()) {
      store_routes(kept.routes);
    } else {
      row.routes = std::move(kept.routes);
    }
  }

  std::uint64_t own = 0;
  {
    std::unique_lock queue(queue_lock_);
    if (closed_.load()) throw StorageError("the recording store " + path_.string() + " is closed");
    note_census(message);
    own = row.number = ++rows_queued_;
    queue_.push_back(std::move(row));
    bound_queue();
    if (!flush_due()) return;
    if (writer_thread_.joinable()) {
      batch_waiting_ = true;
      batch_full_.notify_one();
      // A writer thread that did not catch up within the wait (a file busy elsewhere) is not
      // waited for again until it writes a batch.
      const std::size_t behind = std::min(CATCH_UP_ROWS, options_.max_queued_rows / 2);
      if (queue_.size() >= behind && !housekeeping_.load() && !writer_behind_) {
        writer_behind_ = !batch_written_.wait_for(queue, std::chrono::duration<double>(CATCH_UP_WAIT_S), [&] {
          return queue_.size() < behind || housekeeping_.load() || closed_.load();
        });
      }
      return;
    }
  }
  // Whoever holds the writer lock (a purge's batch, a straight-through write waiting for the
  // file) is not waited for: the rows stay queued for the next add or the flush timer.
  Lock lock(writer_lock_, std::try_to_lock);
  if (!lock.owns_lock() || !writer_) return;
  try {
    flush_locked(own);
  } catch (const sqlite::Error& error) {
    if (!error.busy()) throw;  // the row was lost with its batch
  }
}

bool Storage::flush_due() const {
  if (compacting_.load()) return false;
  return queue_.size() >= options_.batch_size || clock_.monotonic() - last_flush_ >= options_.batch_seconds;
}

// Past the bound the oldest rows go, counted as lost: the file has been out of reach for long.
void Storage::bound_queue() {
  if (queue_.size() <= options_.max_queued_rows) return;
  std::size_t excess = queue_.size() - options_.max_queued_rows;
  for (std::size_t i = 0; i < excess; ++i) {
    count_lost(queue_.front());
    queue_.pop_front();
  }
  log::named<"storage">()->error("{} could not be written for long; dropped the {} oldest queued row(s), keeping {}",
                                 path_.string(), excess, queue_.size());
}

// ---- flush ----

void Storage::flush() {
  Lock lock(writer_lock_);
  flush_locked();
}

void Storage::flush_locked(std::uint64_t own, std::size_t most) {
  writer();
  std::deque<PendingRow> rows;
  UnmappedCensus census;
  {
    QueueLock queue(queue_lock_);
    if (queue_.empty() && census_.empty()) {
      last_flush_ = clock_.monotonic();
      return;
    }
    if (queue_.size() <= most) {
      rows.swap(queue_);
    } else {
      const auto end = queue_.begin() + static_cast<std::ptrdiff_t>(most);
      rows.assign(std::make_move_iterator(queue_.begin()), std::make_move_iterator(end));
      queue_.erase(queue_.begin(), end);
    }
    census = census_.take();
  }
  // Written outside the queue lock, so adds keep queueing while the file is slow.
  try {
    write_batch(rows, census);
  } catch (const sqlite::Error& error) {
    if (error.busy()) {
      keep_busy_batch(std::move(rows), std::move(census), error);
    } else {
      lose_batch(rows, census, error, own);
    }
    throw;
  } catch (const std::exception& error) {
    lose_batch(rows, census, error, own);
    throw;
  }
  QueueLock queue(queue_lock_);
  last_flush_ = clock_.monotonic();
}

bool Storage::flush_for_read() {
  Lock lock(writer_lock_);
  return flush_before_read();
}

bool Storage::flush_before_read() {
  if (compacting_.load()) return false;  // the compaction holds the file; the queue waits for its end
  try {
    flush_locked();
    return true;
  } catch (const sqlite::Error& error) {
    if (!error.busy()) throw;
    return false;
  }
}

void Storage::write_batch(const std::deque<PendingRow>& rows, const UnmappedCensus& census) {
  sqlite::Connection& db = writer();
  sqlite::Transaction transaction(db);
  sqlite::Statement& insert = db.cached(fields::insert_sql());
  sqlite::Statement& raw = db.cached(RAW_INSERT);
  // cached() hands each statement reset and run() resets it again, so every row starts clean.
  for (const PendingRow& row : rows) {
    store_routes(row.routes);
    insert.bind_int64(1, row.session_id);
    insert.bind_double(2, row.ts);
    if (row.serial) {
      insert.bind_text(3, *row.serial);
    } else {
      insert.bind_null(3);
    }
    insert.bind_text(4, row.kind);
    for (std::size_t i = 0; i < row.values.size(); ++i) bind_field(insert, static_cast<int>(i) + 5, row.values[i]);
    insert.run();
    if (!row.payload) continue;
    raw.bind_int64(1, db.last_insert_rowid());
    raw.bind_text(2, row.topic);
    raw.bind_blob(3, *row.payload);
    raw.bind_int64(4, row.is_original ? 1 : 0);
    raw.run();
  }
  sqlite::Statement& upsert = db.cached(CENSUS_UPSERT);
  census.each_entry([&upsert](const UnmappedCensus::Key& key, const CensusEntry& entry) {
    upsert.bind_all({key.first, key.second, entry.first_seen, entry.last_seen, entry.samples, entry.last_value});
    upsert.run();
  });
  transaction.commit();
}

// The rows go back ahead of those queued since, for the next flush; past the bound the oldest go.
void Storage::keep_busy_batch(std::deque<PendingRow> rows, UnmappedCensus census, const sqlite::Error& error) {
  QueueLock queue(queue_lock_);
  last_flush_ = clock_.monotonic();
  for (PendingRow& row : queue_) rows.push_back(std::move(row));
  queue_.swap(rows);
  census_.absorb(std::move(census));
  log::named<"storage">()->warn("{} is busy ({}); keeping {} row(s) queued for the next flush", path_.string(),
                                error.what(), queue_.size());
  bound_queue();
}

void Storage::lose_batch(const std::deque<PendingRow>& rows, const UnmappedCensus& census,
                         const std::exception& error, std::uint64_t own) {
  QueueLock queue(queue_lock_);
  last_flush_ = clock_.monotonic();
  for (const PendingRow& row : rows) {
    // The row of the add that met the failure is reported to its caller by the throw.
    if (row.number != own) count_lost(row);
  }
  log::named<"storage">()->error("could not write a batch to {}: {}; dropped {} row(s) and {} unmapped-path count(s)",
                                 path_.string(), error.what(), rows.size(), census.size());
}

void Storage::count_lost(const PendingRow& row) { lost_[row.session_id][row.kind] += 1; }

LostRows Storage::lost_rows(std::int64_t session_id) {
  QueueLock queue(queue_lock_);
  auto found = lost_.find(session_id);
  return found != lost_.end() ? found->second : LostRows{};
}

// ---- the flush timer ----

void Storage::run_flush_timer(std::stop_token stop) {
  pthread_setname_np(pthread_self(), "storage-flush");
  while (!stop.stop_requested()) {
    double wait = options_.batch_seconds;
    bool due = false;
    {
      QueueLock queue(queue_lock_);
      if (closed_.load()) return;
      double since = clock_.monotonic() - last_flush_;
      // While a compaction holds the file the rows wait for its end, which writes them.
      if (!queue_.empty() && !compacting_.load()) {
        if (since >= options_.batch_seconds) {
          due = true;
        } else {
          wait = options_.batch_seconds - since;
        }
      }
    }
    if (due) {
      Lock lock(writer_lock_);
      if (!writer_) return;
      try {
        flush_locked();
      } catch (const std::exception&) {
        // Logged by the flush; a busy batch stays queued for the next pass.
      }
    }
    if (!clock_.sleep_for(wait, stop)) return;
  }
}

// ---- the writer thread ----

// Writes each batch an add filled, in transactions of one batch each, as the add would have: a
// backlog (rows that waited for a purge's batch) goes as several. It may wait for the writer
// lock (a purge's batch, a straight-through write); the recorders go on queueing meanwhile.
void Storage::run_writer(std::stop_token stop) {
  pthread_setname_np(pthread_self(), "storage-write");
  while (true) {
    {
      std::unique_lock queue(queue_lock_);
      if (!batch_full_.wait(queue, stop, [this] { return batch_waiting_; })) return;
      batch_waiting_ = false;
    }
    while (!stop.stop_requested()) {
      {
        Lock lock(writer_lock_);
        if (!writer_) return;
        try {
          flush_locked(0, options_.batch_size);
        } catch (const std::exception&) {
          break;  // logged by the flush; a busy batch stays queued for the next add or the flush timer
        }
      }
      QueueLock queue(queue_lock_);
      writer_behind_ = false;
      batch_written_.notify_all();
      if (queue_.size() < options_.batch_size || compacting_.load()) break;
    }
    batch_written_.notify_all();  // also after a failed batch: the adds waiting go on
  }
}

}  // namespace corvale::storage
