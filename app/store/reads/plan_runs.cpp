/*
 * Answers questions about plan progress from samples, raw_messages, plan_paths and area_heights,
 * each with one statement. Single figures come back as an optional, lists as rows for the caller
 * to fold. zone_progress_between, zone_cuts_since and plan_rows_since leave out a row exactly at
 * `since`, so a caller can go on from the last time it holds; the other reads with a lower bound
 * include it.
 */
#include "app/store/reads/plan_runs.h"

#include "app/store/reads/read_parts.h"

namespace corvale::storage::reads {
// The serial is bound twice: the first placeholder switches the robot test off for "", the second
// does the match.
std::optional<double> newest_zone_sample(SampleReads& store, const std::string& serial, std::int64_t zone) {
  const Rows rows = store.query("SELECT MAX(ts) AS ts FROM samples WHERE plan_area_id = ? AND (? = '' OR serial IS ?)",
                                Params{zone, serial, serial});
  // MAX yields one row even when no sample matches, with null in ts, so an unseen zone passes this
  // check and reaches real().
  if (rows.empty()) return std::nullopt;
  return rows[0]["ts"].real();
}

Rows zone_progress_between(SampleReads& store, const std::string& serial, double since, double until) {
  return store.query(
      "SELECT ts, plan_area_id, plan_area_done, plan_area_total, plan_area_finished FROM samples "
      "WHERE ts > ? AND ts <= ? AND (? = '' OR serial IS ?) ORDER BY ts",
      Params{since, until, serial, serial});
}

Rows zone_cuts_since(SampleReads& store, const std::string& serial, double since) {
  return store.query(
      "SELECT ts, plan_area_id, plan_area_done, plan_area_total FROM samples WHERE serial IS ? AND ts > ? "
      "AND plan_area_total > 0 AND plan_area_id IS NOT NULL ORDER BY ts",
      {serial, since});
}

// The join drops samples without a kept payload before LIMIT counts, so `limit` is a number of
// payloads, not of samples.
Rows plan_feedback_payloads(SampleReads& store, const std::string& serial, double since, std::int64_t limit) {
  return store.query(
      "SELECT r.payload FROM samples s JOIN raw_messages r ON r.sample_id = s.id "
      "WHERE s.kind = 'plan_feedback' AND s.serial IS ? AND s.ts >= ? ORDER BY s.ts DESC LIMIT ?",
      Params{serial, since, limit});
}

std::optional<std::string> shared_route(SampleReads& store, const std::string& hash) {
  const Rows found = store.query("SELECT payload FROM plan_paths WHERE hash = ?", Params{hash});
  if (found.empty()) return std::nullopt;
  return found[0][0].text();
}

// An unnoted zone still gives one row, whose null becomes an absent answer. The height itself is
// not read, so a note saying none is known counts as well.
std::optional<double> newest_height_note(SampleReads& store, const std::string& serial, std::int64_t zone) {
  const Rows newest =
      store.query("SELECT MAX(ts) AS ts FROM area_heights WHERE serial IS ? AND area_id = ?", {serial, zone});
  return newest.empty() || newest[0]["ts"].is_null() ? std::nullopt : newest[0]["ts"].real();
}

Rows plan_rows_since(SampleReads& store, std::string_view serial, double since) {
  return store.query(
      "SELECT ts, plan_id, plan_state, plan_duration_s, plan_area_done, plan_area_total FROM samples "
      "WHERE serial IS ? AND ts > ? AND plan_id IS NOT NULL ORDER BY ts",
      {serial_or_null(serial), since});
}

Rows run_status_rows(SampleReads& store, std::string_view serial, double from, double to) {
  return store.query(
      "SELECT ts, recharge_state, battery_charging, recharging_status, battery_capacity, planning_paused, "
      "planning_status FROM samples WHERE serial IS ? AND ts >= ? AND ts <= ? ORDER BY ts",
      {serial_or_null(serial), from, to});
}

Rows scheduler_status_rows(SampleReads& store, const std::string& serial, double since, std::int64_t limit) {
  return store.query(
      "SELECT ts, plan_state, battery_charging, recharging_status, recharge_state, planning_paused FROM samples "
      "WHERE serial IS ? AND ts >= ? ORDER BY ts DESC LIMIT " +
          std::to_string(limit),
      {serial_or_null(serial), since});
}

Rows newest_paused(SampleReads& store, const std::string& serial, double since) {
  return store.query(
      "SELECT ts, planning_paused FROM samples WHERE serial IS ? AND ts >= ? AND planning_paused IS NOT NULL "
      "ORDER BY ts DESC LIMIT 1",
      {serial_or_null(serial), since});
}

// The column goes into the text because a name cannot be a bound parameter. Rows without a value
// are skipped: with 80 at time 100 and null at 110, the answer is 80 for `since` 90 and absent for
// `since` 105.
std::optional<double> newest_value(SampleReads& store, std::string_view column, const std::string& serial,
                                   double since) {
  const std::string name(column);
  const Rows rows = store.query("SELECT " + name + " FROM samples WHERE serial IS ? AND ts >= ? AND " + name +
                                    " IS NOT NULL ORDER BY ts DESC LIMIT 1",
                                {serial_or_null(serial), since});
  if (rows.empty()) return std::nullopt;
  return rows[0][0].real();
}

// A total of 0 counts here, unlike in zone_cuts_since, and plan_id or the area done may be null.
Rows newest_plan_progress(SampleReads& store, const std::string& serial, double since) {
  return store.query(
      "SELECT plan_id, plan_area_done, plan_area_total FROM samples WHERE serial IS ? AND ts >= ? AND "
      "plan_area_total IS NOT NULL ORDER BY ts DESC LIMIT 1",
      {serial_or_null(serial), since});
}

}  // namespace corvale::storage::reads
