// Removing data: purges by age, the batched removal of old payloads, forgetting a robot.
// No purge removes a session that is still open (ended_at null): its recorder goes on
// writing samples that name it.
#include <stop_token>

#include "app/base/json_text.h"
#include "app/base/log.h"
#include "app/store/retention.h"
#include "app/store/storage.h"
#include "app/store/storage_serials.h"

namespace corvale::storage {
namespace {

const std::string RAW_BEFORE = "SELECT r.id FROM raw_messages r JOIN samples s ON s.id = r.sample_id WHERE s.ts < ?";
const std::string STATUS_RAW_BEFORE = RAW_BEFORE + " AND s.kind IN ('device_msg', 'heart_beat')";
// A seek per session on idx_samples_session, not a walk of every sample left.
const std::string CLOSED_SESSIONS_WITHOUT_SAMPLES =
    "DELETE FROM sessions WHERE ended_at IS NOT NULL AND NOT EXISTS "
    "(SELECT 1 FROM samples WHERE samples.session_id = sessions.id)";
// The oldest samples before the cutoff, a batch of them, in the order of idx_samples_ts: both
// deletes of a batch name the same rows, as nothing else writes between them.
const std::string OLDEST_BEFORE =
    "SELECT id FROM samples WHERE ts < ? ORDER BY ts, id LIMIT " + std::to_string(PURGE_BATCH);

std::int64_t run_counted(sqlite::Connection& db, const std::string& sql, const Params& params = {}) {
  db.query(sql, params);
  return db.changes();
}

}  // namespace

std::optional<double> Storage::cutoff_of(std::optional<double> days) const {
  if (!days) return std::nullopt;
  return now() - *days * retention::DAY_S;
}

PurgePreview Storage::purge_preview(std::optional<double> days) {
  PurgePreview preview;
  preview.cutoff = cutoff_of(days);
  preview.everything = !days;
  Lock lock(writer_lock_);
  flush_locked();
  std::string sql = "SELECT COUNT(*) AS n, MIN(ts) AS first_ts, MAX(ts) AS last_ts FROM samples";
  Params params;
  if (preview.cutoff) {
    sql += " WHERE ts < ?";
    params.emplace_back(*preview.cutoff);
  }
  Row row = writer().query(sql, params).at(0);
  preview.samples = row["n"].integer_or(0);
  preview.from = row["first_ts"].real();
  preview.to = row["last_ts"].real();
  return preview;
}

PurgeResult Storage::purge(std::optional<double> days, bool raw_only) {
  std::optional<double> cutoff = cutoff_of(days);
  PurgeResult result;
  if (raw_only && cutoff) {
    result.raw_messages = delete_raw_in_batches(RAW_BEFORE, *cutoff);
  } else if (cutoff) {
    result = delete_samples_in_batches(*cutoff);
  } else {
    result = purge_in_one_transaction(raw_only);
    if (result.samples > 0) ++sample_edits_;
  }
  log::named<"storage">()->info("purged {}", json_text::compact(result.to_json()));
  invalidate_usage();
  return result;
}

PurgeResult Storage::purge_status_raw(double days) {
  std::int64_t removed = delete_raw_in_batches(STATUS_RAW_BEFORE, *cutoff_of(days));
  if (removed > 0) log::named<"storage">()->info("dropped {} status originals older than {} day(s)", removed, days);
  invalidate_usage();
  return PurgeResult{0, removed};
}

void Storage::breathe() {
  if (options_.purge_breathe_s > 0) clock_.sleep_for(options_.purge_breathe_s, std::stop_token());
}

// Deletes payloads a batch at a time, each committed at once, releasing the writer lock
// and pausing between batches so recorders and readers get in between.
std::int64_t Storage::delete_raw_in_batches(const std::string& select_ids, double cutoff) {
  RaisedFlag mark(housekeeping_);
  const std::string sql =
      "DELETE FROM raw_messages WHERE id IN (" + select_ids + " LIMIT " + std::to_string(PURGE_BATCH) + ")";
  std::int64_t total = 0;
  while (true) {
    std::int64_t removed = 0;
    {
      Lock lock(writer_lock_);
      flush_locked();
      removed = run_counted(writer(), sql, {cutoff});
    }
    total += removed;
    if (removed < PURGE_BATCH) return total;
    breathe();
    if (housekeeping_stopped_.load()) return total;
  }
}

// The retention window's purge: the oldest samples with their payloads a batch at a time, each
// committed at once with the writer lock released and a pause between, so a recorder's add
// meets at most one batch; then the sessions left empty and the old sleep gaps.
PurgeResult Storage::delete_samples_in_batches(double cutoff) {
  RaisedFlag mark(housekeeping_);
  PurgeResult result;
  while (true) {
    std::int64_t removed = 0;
    {
      Lock lock(writer_lock_);
      flush_locked();
      sqlite::Connection& db = writer();
      sqlite::Transaction transaction(db);
      // Counted with the samples they belong to, as the purge's result names samples only.
      db.query("DELETE FROM raw_messages WHERE sample_id IN (" + OLDEST_BEFORE + ")", {cutoff});
      removed = run_counted(db, "DELETE FROM samples WHERE id IN (" + OLDEST_BEFORE + ")", {cutoff});
      transaction.commit();
    }
    if (removed > 0) ++sample_edits_;
    result.samples += removed;
    if (removed < PURGE_BATCH) break;
    breathe();
    if (housekeeping_stopped_.load()) break;
  }
  Lock lock(writer_lock_);
  flush_locked();
  sqlite::Connection& db = writer();
  sqlite::Transaction transaction(db);
  db.exec(CLOSED_SESSIONS_WITHOUT_SAMPLES);
  db.query("DELETE FROM sleep_gaps WHERE ended_at < ?", {cutoff});
  transaction.commit();
  return result;
}

PurgeResult Storage::purge_in_one_transaction(bool raw_only) {
  PurgeResult result;
  Lock lock(writer_lock_);
  flush_locked();
  sqlite::Connection& db = writer();
  sqlite::Transaction transaction(db);
  if (raw_only) {
    result.raw_messages = run_counted(db, "DELETE FROM raw_messages");
  } else {
    db.exec("DELETE FROM raw_messages");
    result.samples = run_counted(db, "DELETE FROM samples");
    db.exec("DELETE FROM sessions WHERE ended_at IS NOT NULL");
    db.exec("DELETE FROM plan_paths");
    db.exec("DELETE FROM sleep_gaps");
  }
  transaction.commit();
  return result;
}

Footprint Storage::robot_footprint(const Serial& serial) {
  Footprint footprint;
  footprint.serial = serial;
  Value who(serial);
  Lock lock(writer_lock_);
  flush_locked();
  sqlite::Connection& db = writer();
  Row span =
      db.query("SELECT COUNT(*) AS n, MIN(ts) AS first_ts, MAX(ts) AS last_ts FROM samples WHERE serial = ?", {who})
          .at(0);
  footprint.samples = span["n"].integer_or(0);
  footprint.from = span["first_ts"].real();
  footprint.to = span["last_ts"].real();
  footprint.sessions = db.scalar("SELECT COUNT(*) FROM sessions WHERE serial = ?", {who}).integer_or(0);
  footprint.maps = db.scalar("SELECT COUNT(*) FROM maps WHERE serial = ?", {who}).integer_or(0);
  return footprint;
}

ForgetResult Storage::forget_robot(const Serial& serial) {
  ForgetResult result;
  if (!names_robot(serial)) return result;
  Params who = {*serial};
  {
    Lock lock(writer_lock_);
    flush_locked();
    sqlite::Connection& db = writer();
    sqlite::Transaction transaction(db);
    result.raw_messages =
        run_counted(db, "DELETE FROM raw_messages WHERE sample_id IN (SELECT id FROM samples WHERE serial = ?)", who);
    result.samples = run_counted(db, "DELETE FROM samples WHERE serial = ?", who);
    result.sessions = run_counted(db, "DELETE FROM sessions WHERE serial = ? AND ended_at IS NOT NULL", who);
    db.exec(CLOSED_SESSIONS_WITHOUT_SAMPLES);
    result.maps = run_counted(db, "DELETE FROM maps WHERE serial = ?", who);
    transaction.commit();
  }
  if (result.samples > 0) ++sample_edits_;
  log::named<"storage">()->info("forgot robot {}: {}", *serial, json_text::compact(result.to_json()));
  invalidate_usage();
  return result;
}

}  // namespace corvale::storage
