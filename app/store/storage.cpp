// Opening and closing the store, and the batched writer: add, flush and the flush timer.
#include "app/store/storage.h"

#include <pthread.h>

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
      readers_(path_),
      commits_(path_) {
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
  }
}

Storage::~Storage() { close(); }

void Storage::close() {
  flush_timer_.request_stop();
  if (flush_timer_.joinable()) flush_timer_.join();
  {
    Lock lock(writer_lock_);
    if (!writer_) return;
    try {
      flush_locked(false);
    } catch (const std::exception& error) {
      // A lost batch was logged by the flush; rows kept for a busy file go with the store.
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
  Lock lock(writer_lock_);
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
  flush_locked(false);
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

void Storage::add(const transport::Message& message, std::int64_t session_id) {
  // Extraction and compression need no lock: recorders of several robots overlap here.
  PendingRow row{session_id, message.ts(), message.serial(), message.kind(), fields::extract_all(message.data()),
                 nullptr,    false,        message.topic()};
  KeptPayload kept = kept_payload(message);
  row.payload = std::move(kept.bytes);
  row.is_original = kept.is_original;

  Lock lock(writer_lock_);
  writer();
  store_routes(kept.routes);
  note_census(message);
  queue_.push_back(std::move(row));
  if (!flush_due()) return;
  try {
    flush_locked(true);
  } catch (const sqlite::Error& error) {
    if (!error.busy()) throw;  // the row was lost with its batch
  }
}

bool Storage::flush_due() const {
  return queue_.size() >= options_.batch_size || clock_.monotonic() - last_flush_ >= options_.batch_seconds;
}

// ---- flush ----

void Storage::flush() {
  Lock lock(writer_lock_);
  flush_locked(false);
}

void Storage::flush_locked(bool own_row_last) {
  writer();
  if (queue_.empty() && census_.empty()) {
    last_flush_ = clock_.monotonic();
    return;
  }
  try {
    write_batch();
  } catch (const sqlite::Error& error) {
    last_flush_ = clock_.monotonic();
    if (error.busy()) {
      keep_busy_batch(error);
    } else {
      lose_batch(error, own_row_last);
    }
    throw;
  } catch (const std::exception& error) {
    last_flush_ = clock_.monotonic();
    lose_batch(error, own_row_last);
    throw;
  }
  queue_.clear();
  census_.clear();
  last_flush_ = clock_.monotonic();
}

void Storage::flush_before_read() {
  try {
    flush_locked(false);
  } catch (const sqlite::Error& error) {
    if (!error.busy()) throw;
  }
}

void Storage::write_batch() {
  sqlite::Connection& db = writer();
  sqlite::Transaction transaction(db);
  sqlite::Statement& insert = db.cached(fields::insert_sql());
  sqlite::Statement& raw = db.cached(RAW_INSERT);
  // cached() hands each statement reset and run() resets it again, so every row starts clean.
  for (const PendingRow& row : queue_) {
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
  sqlite::Statement& census = db.cached(CENSUS_UPSERT);
  census_.each_entry([&census](const UnmappedCensus::Key& key, const CensusEntry& entry) {
    census.bind_all({key.first, key.second, entry.first_seen, entry.last_seen, entry.samples, entry.last_value});
    census.run();
  });
  transaction.commit();
}

// The rows stay queued for the next flush; past the bound the oldest go.
void Storage::keep_busy_batch(const sqlite::Error& error) {
  std::size_t excess = queue_.size() > options_.max_queued_rows ? queue_.size() - options_.max_queued_rows : 0;
  for (std::size_t i = 0; i < excess; ++i) {
    count_lost(queue_.front());
    queue_.pop_front();
  }
  if (excess > 0) {
    log::named<"storage">()->error("{} is still busy ({}); dropped the {} oldest queued row(s), keeping {}",
                                   path_.string(), error.what(), excess, queue_.size());
  } else {
    log::named<"storage">()->warn("{} is busy ({}); keeping {} row(s) queued for the next flush", path_.string(),
                                  error.what(), queue_.size());
  }
}

void Storage::lose_batch(const std::exception& error, bool own_row_last) {
  std::size_t rows = queue_.size();
  for (std::size_t i = 0; i < rows; ++i) {
    // The row of the add that met the failure is reported to its caller by the throw.
    if (own_row_last && i + 1 == rows) break;
    count_lost(queue_[i]);
  }
  log::named<"storage">()->error("could not write a batch to {}: {}; dropped {} row(s) and {} unmapped-path count(s)",
                                 path_.string(), error.what(), rows, census_.size());
  queue_.clear();
  census_.clear();
}

void Storage::count_lost(const PendingRow& row) { lost_[row.session_id][row.kind] += 1; }

LostRows Storage::lost_rows(std::int64_t session_id) {
  Lock lock(writer_lock_);
  auto found = lost_.find(session_id);
  return found != lost_.end() ? found->second : LostRows{};
}

// ---- the flush timer ----

void Storage::run_flush_timer(std::stop_token stop) {
  pthread_setname_np(pthread_self(), "storage-flush");
  while (!stop.stop_requested()) {
    double wait = options_.batch_seconds;
    {
      Lock lock(writer_lock_);
      if (!writer_) return;
      double since = clock_.monotonic() - last_flush_;
      if (!queue_.empty() && since >= options_.batch_seconds) {
        try {
          flush_locked(false);
        } catch (const std::exception&) {
          // Logged by the flush; a busy batch stays queued for the next pass.
        }
      } else if (!queue_.empty()) {
        wait = options_.batch_seconds - since;
      }
    }
    if (!clock_.sleep_for(wait, stop)) return;
  }
}

}  // namespace corvale::storage
