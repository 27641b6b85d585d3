/*
 * Each function builds one SELECT over samples and returns its rows unchanged, through the given
 * QueryFn or the store's own query. Column names and row limits go into the SQL text, while times,
 * kinds and serials are bound in the order of their question marks. newest_job_field and
 * code_combinations add a serial condition only when it applies. The other reads for one robot
 * always compare with IS, which in SQLite also matches NULL with NULL.
 */
#include "app/store/reads/job_state.h"

#include "app/store/reads/read_parts.h"
#include "app/store/storage_serials.h"

namespace corvale::storage::reads {

Rows newest_job_field(const QueryFn& query, std::string_view field, double since, const Serial& serial) {
  // SQL cannot bind a column name, so the field is spliced in and must be a real column. The alias
  // lets callers read "value" whichever field they asked for.
  std::string sql = "SELECT ts, " + std::string(field) + " AS value FROM samples WHERE " + std::string(field) +
                    " IS NOT NULL AND ts > ?";
  Params params{since};
  if (names_robot(serial)) {
    sql += " AND serial IS ?";
    params.emplace_back(*serial);
  }
  // Samples where the field is NULL are passed over, so an older one can answer. With since 5, a
  // reading of 7 at ts 10 and a NULL at ts 12, the result is ts 10 with value 7.
  return query(sql + " ORDER BY ts DESC LIMIT 1", params);
}

Rows newest_planning_status(SampleReads& store, const Serial& serial) {
  // Only the status has to be set, so planning_paused can come back NULL in this row.
  return store.query(
      "SELECT ts, planning_status, planning_paused FROM samples WHERE serial IS ? AND planning_status IS NOT NULL "
      "ORDER BY ts DESC LIMIT 1",
      {null_serial(serial)});
}

bool message_since(SampleReads& store, const Serial& serial, std::string_view kind, double since) {
  // The first match settles the answer, so nothing is sorted or counted. A message exactly at
  // `since` does not count.
  return !store
              .query("SELECT 1 FROM samples WHERE serial IS ? AND kind = ? AND ts > ? LIMIT 1",
                     {null_serial(serial), std::string(kind), since})
              .empty();
}

Rows newest_of_kind(SampleReads& store, const Serial& serial, std::string_view kind) {
  return store.query("SELECT ts, hb_working_state FROM samples WHERE serial IS ? AND kind = ? ORDER BY ts DESC LIMIT 1",
                     {null_serial(serial), std::string(kind)});
}

Rows planning_marks(SampleReads& store, const std::string& serial, double since, std::int64_t limit) {
  // Sorting downwards before the limit keeps the newest marks when there are more than `limit`. A
  // row exactly at `since` is included, and one of the two columns may be NULL.
  return store.query(
      "SELECT ts, planning_status, planning_paused FROM samples WHERE serial IS ? AND ts >= ? AND "
      "(planning_status IS NOT NULL OR planning_paused IS NOT NULL) ORDER BY ts DESC LIMIT " +
          std::to_string(limit),
      {serial_or_null(serial), since});
}

Rows plan_state_marks(SampleReads& store, const std::string& serial, std::int64_t limit) {
  return store.query(
      "SELECT ts, plan_state FROM samples WHERE serial IS ? AND plan_state IS NOT NULL ORDER BY ts DESC LIMIT " +
          std::to_string(limit),
      {serial_or_null(serial)});
}

Rows stuck_readings(SampleReads& store, const std::string& serial, double since) {
  return store.query("SELECT stuck FROM samples WHERE serial IS ? AND ts >= ? AND stuck IS NOT NULL ORDER BY ts",
                     {serial_or_null(serial), since});
}

Rows wheels_after(SampleReads& store, const std::string& serial, double since) {
  // Both wheels must be set in the same row, so the pair is never put together from two samples.
  return store.query(
      "SELECT wheel_left, wheel_right FROM samples WHERE serial IS ? AND ts > ? AND wheel_left IS NOT NULL AND "
      "wheel_right IS NOT NULL ORDER BY ts DESC LIMIT 1",
      {Value(serial), since});
}

Rows newest_run(const QueryFn& query, const Serial& serial, double since) {
  return query(
      "SELECT ts, plan_id FROM samples WHERE serial IS ? AND plan_state IN (1, 3) AND ts > ? ORDER BY ts DESC "
      "LIMIT 1",
      {Value(serial), since});
}

// Ascending order picks the earliest finish, where newest_run picks the latest run. With a run at
// ts 100 and finishes at 150 and 300, a `since` of 100 gives 150.
Rows first_finish(const QueryFn& query, const Serial& serial, double since) {
  return query(
      "SELECT ts, plan_id FROM samples WHERE serial IS ? AND plan_state = 5 AND ts > ? ORDER BY ts ASC LIMIT 1",
      {Value(serial), since});
}

Rows code_combinations(const QueryFn& query, const std::vector<std::string_view>& columns,
                       const std::optional<std::string>& serial, double since) {
  // For columns a and b, `list` becomes "a, b" and `any` becomes "COALESCE(a, 0) != 0 OR
  // COALESCE(b, 0) != 0". At least one column is needed, or the SQL is malformed.
  std::string list;
  std::string any;
  for (auto column : columns) {
    if (!list.empty()) {
      list += ", ";
      any += " OR ";
    }
    list += std::string(column);
    any += "COALESCE(" + std::string(column) + ", 0) != 0";
  }
  std::string sql = "SELECT " + list + ", MAX(ts) AS last FROM samples WHERE ts > ?";
  Params params{since};
  // Only presence is tested here, so a given "" is bound as it stands and still narrows the rows.
  if (serial) {
    sql += " AND serial IS ?";
    params.emplace_back(*serial);
  }
  // The brackets are needed because AND binds tighter than OR: without them, a code in the second
  // column would let in rows from before `since`. Grouping keeps NULL apart from 0, so (3, NULL)
  // and (3, 0) are two combinations.
  sql += " AND (" + any + ") GROUP BY " + list;
  return query(sql, params);
}

Rows plan_states_since(SampleReads& store, double since) {
  // The robots' rows come interleaved by time, so a caller following one robot has to separate
  // them by `who`.
  return store.query(
      "SELECT COALESCE(serial, '') AS who, plan_state FROM samples WHERE ts >= ? AND plan_state IS NOT NULL "
      "ORDER BY ts",
      {since});
}

}  // namespace corvale::storage::reads
