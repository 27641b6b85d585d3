// Rewriting the file: compaction with its room check, folding the write-ahead log back,
// route deduplication and re-extraction of the sample columns from kept payloads.
#include <fmt/format.h>

#include <exception>
#include <stop_token>
#include <system_error>

#include "app/base/codec.h"
#include "app/base/log.h"
#include "app/store/storage.h"

namespace corvale::storage {
namespace {

struct Checkpoint {
  bool busy = true;
  std::int64_t pages = -1;  // frames left in the log
};

Checkpoint truncate_log(sqlite::Connection& db) {
  try {
    Row row = db.query("PRAGMA wal_checkpoint(TRUNCATE)").at(0);
    return Checkpoint{row[0].integer_or(1) != 0, row[1].integer_or(-1)};
  } catch (const sqlite::Error& error) {
    if (!error.busy()) throw;
    log::named<"storage">()->debug("trim_log: {}", error.what());
    return Checkpoint{};
  }
}

}  // namespace

std::int64_t Storage::free_bytes(const std::filesystem::path& folder) const {
  if (options_.free_space) return options_.free_space(folder);
  return static_cast<std::int64_t>(std::filesystem::space(folder).available);
}

Room Storage::room_for_compact() {
  Files sizes = files();
  std::filesystem::path folder = std::filesystem::absolute(path_).parent_path();
  return Room{2 * (sizes.db + sizes.wal), free_bytes(folder)};
}

PageUse Storage::page_use() {
  Lock lock(writer_lock_);
  return PageUse{writer().scalar("PRAGMA page_count").integer_or(0), writer().scalar("PRAGMA freelist_count").integer_or(0)};
}

VacuumResult Storage::vacuum() {
  Room room = room_for_compact();
  if (room.free < room.needed) {
    throw NotEnoughRoom(fmt::format(
        "Compacting needs about {:.0f} MB free next to the recording while it runs, and there is {:.0f} MB. "
        "Delete older recordings first, or free some space.",
        static_cast<double>(room.needed) / 1e6, static_cast<double>(room.free) / 1e6));
  }
  RaisedFlag mark(housekeeping_);
  std::exception_ptr failure;
  VacuumResult result;
  try {
    {
      Lock lock(writer_lock_);
      flush_locked();
    }
    // No store lock while SQLite rewrites the file: readers go on, added rows wait in the
    // queue, and the other writers wait on SQLite's own lock for up to their busy timeout.
    RaisedFlag compacting(compacting_);
    sqlite::Connection db(path_, sqlite::OpenOptions{.create = false, .busy_timeout_s = VACUUM_BUSY_TIMEOUT_S});
    try {
      db.exec("VACUUM");
    } catch (...) {
      failure = std::current_exception();
    }
    result = fold_log_after_vacuum(db);
  } catch (...) {
    if (!failure) failure = std::current_exception();
  }
  write_rows_queued_meanwhile();
  invalidate_usage();
  if (failure) std::rethrow_exception(failure);
  return result;
}

// A compaction's rows are written as soon as the file is free again; a file still busy
// (another process) leaves them to the next flush.
void Storage::write_rows_queued_meanwhile() {
  try {
    Lock lock(writer_lock_);
    if (writer_) flush_locked();
  } catch (const std::exception& error) {
    log::named<"storage">()->debug("rows queued during the compaction wait for the next flush: {}", error.what());
  }
}

// A truncating checkpoint answers busy at once while another checkpoint runs (the
// recorder's automatic one can take over a minute after a large compaction), so retry.
VacuumResult Storage::fold_log_after_vacuum(sqlite::Connection& db) {
  Checkpoint last;
  for (int attempt = 1; attempt <= CHECKPOINT_ATTEMPTS; ++attempt) {
    last = truncate_log(db);
    if (!last.busy && last.pages == 0) return VacuumResult{true, 0, 0};
    if (attempt < CHECKPOINT_ATTEMPTS) clock_.sleep_for(CHECKPOINT_RETRY_S, std::stop_token());
  }
  log::named<"storage">()->warn(
      "vacuum could not fully checkpoint the write-ahead log after {} attempts ({} pages remain, busy={}); disk was "
      "not reclaimed yet, nothing was lost, and it clears on its own",
      CHECKPOINT_ATTEMPTS, last.pages, last.busy ? "True" : "False");
  return VacuumResult{false, files().wal, last.pages};
}

TrimResult Storage::trim_log(double wait) {
  TrimResult result;
  result.before = files().wal;
  if (result.before <= WAL_LIMIT_BYTES) return TrimResult{result.before, result.before, true};
  Checkpoint checkpoint;
  {
    // Its own short wait, so a busy reader elsewhere costs at most `wait`.
    sqlite::Connection db(path_, sqlite::OpenOptions{.create = false, .busy_timeout_s = wait});
    checkpoint = truncate_log(db);
  }
  result.after = files().wal;
  result.cleared = !checkpoint.busy && checkpoint.pages == 0;
  if (result.cleared) {
    log::named<"storage">()->info("folded a {:.0f} MB write-ahead log back into the recording",
                                  static_cast<double>(result.before) / 1e6);
  }
  return result;
}

// ---- batched rewrites ----

std::int64_t Storage::count_after_flush(const std::string& sql) {
  Lock lock(writer_lock_);
  flush_locked();
  return writer().scalar(sql).integer_or(0);
}

void Storage::in_batches(const std::string& select, const std::function<void(const RowView&)>& each,
                         const std::function<void(std::int64_t rows)>& between) {
  std::int64_t last_id = 0;
  while (true) {
    std::int64_t rows_done = 0;
    {
      Lock lock(writer_lock_);
      flush_locked();
      // The batch's rows are handed over as the select reads them: its writes, on the same
      // connection, never touch the rows still ahead of it.
      sqlite::Transaction transaction(writer());
      writer().each(select, {last_id}, [&](const RowView& row) {
        last_id = row.integer_or(0, last_id);
        each(row);
        ++rows_done;
      });
      if (rows_done == 0) return;
      transaction.commit();
    }
    between(rows_done);
  }
}

// ---- dedupe_plan_paths ----

DedupeResult Storage::dedupe_plan_paths(const Progress& progress) {
  const std::string plan_rows =
      "FROM raw_messages r JOIN samples s ON s.id = r.sample_id WHERE s.kind = 'plan_feedback'";
  std::int64_t total = count_after_flush("SELECT COUNT(*) " + plan_rows);
  DedupeResult result;
  std::int64_t number = 0;
  std::vector<std::int64_t> reports;  // row numbers to report once the lock is released
  auto rewrite = [&](const RowView& row) {
    std::int64_t row_number = number++;
    std::string old_payload(row.text(1).value_or(""));
    std::optional<plan_routes::Slimmed> slimmed;
    try {
      slimmed = plan_routes::slim(codec::decode(old_payload));
    } catch (const Error&) {
      return;  // a payload that does not decode stays as it is
    }
    if (!slimmed) return;
    store_routes(slimmed->routes);
    std::string new_payload = codec::compress(slimmed->payload);
    result.saved += static_cast<std::int64_t>(old_payload.size()) - static_cast<std::int64_t>(new_payload.size());
    writer().query("UPDATE raw_messages SET payload = ?, is_original = 0 WHERE id = ?",
                   {sqlite::Blob{std::move(new_payload)}, row.value(0)});
    ++result.rewritten;
    if (row_number % DEDUPE_BATCH == 0) reports.push_back(row_number);
  };
  auto report = [&](std::int64_t) {
    if (progress) {
      for (std::int64_t done : reports) progress(done, std::max(total, number));
    }
    reports.clear();
  };
  in_batches(
      "SELECT r.id, r.payload " + plan_rows + " AND r.id > ? ORDER BY r.id LIMIT " + std::to_string(DEDUPE_BATCH),
      rewrite, report);
  if (progress) progress(number, number);
  return result;
}

// ---- reextract ----

ReextractResult Storage::reextract(std::int64_t batch, const Progress& progress) {
  batch = std::max<std::int64_t>(batch, 1);
  std::int64_t total = count_after_flush("SELECT COUNT(*) FROM raw_messages");
  ReextractResult result;
  std::int64_t done = 0;
  auto update = [&](const RowView& row) {
    std::vector<fields::FieldValue> values;
    try {
      values = fields::extract_all(decode_kept(std::string(row.text(2).value_or(""))));
    } catch (const Error&) {
      ++result.skipped;
      return;
    }
    sqlite::Statement& statement = writer().cached(fields::update_sql());
    for (std::size_t i = 0; i < values.size(); ++i) {
      statement.bind(static_cast<int>(i) + 1, std::visit([](const auto& v) { return Value(v); }, values[i]));
    }
    statement.bind(static_cast<int>(values.size()) + 1, row.value(1));
    statement.run();
    ++result.updated;
  };
  auto report = [&](std::int64_t rows) {
    ++sample_edits_;  // each batch is committed by now
    done += rows;
    if (progress) progress(done, std::max(total, done));
  };
  in_batches("SELECT id, sample_id, payload FROM raw_messages WHERE id > ? ORDER BY id LIMIT " + std::to_string(batch),
             update, report);
  return result;
}

}  // namespace corvale::storage
