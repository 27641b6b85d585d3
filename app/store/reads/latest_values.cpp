/*
 * Answers either with the newest value in samples or with the rows of an id range. A reader can
 * take top_sample_id as its mark and later pass it to rows_in_id_range as `after`, with a fresh
 * top id as `upto`, to get just the rows added between.
 */
#include "app/store/reads/latest_values.h"

#include "app/store/reads/read_parts.h"

namespace corvale::storage::reads {

Rows newest_reading(SampleReads& store, const std::string& column, const std::string& core) {
  Params params;
  // The filter text follows a condition already in the WHERE, and the call is given params to fill
  // for it, so it runs before the query.
  const std::string filter = robot_filter(core, params);
  return store.query("SELECT " + column + " AS v, ts FROM samples WHERE " + column + " IS NOT NULL" + filter +
                         " ORDER BY ts DESC LIMIT 1",
                     params);
}

std::optional<double> newest_sample_ts(SampleReads& store, const std::string& core) {
  Params params;
  const std::string filter = robot_filter(core, params);
  // MAX without GROUP BY gives one row even when nothing matches, so a recording without samples
  // arrives below as a NULL, not as an empty result.
  const Rows rows = store.query("SELECT MAX(ts) AS ts FROM samples WHERE ts IS NOT NULL" + filter, params);
  if (rows.empty()) return std::nullopt;
  return rows.front()["ts"].real();
}

std::int64_t top_sample_id(SampleReads& store) {
  const Rows rows = store.query("SELECT MAX(id) AS id FROM samples");
  // The NULL that MAX gives for an empty table becomes 0 here.
  return rows.empty() ? 0 : rows.front()["id"].integer_or(0);
}

Rows rows_in_id_range(SampleReads& store, const std::vector<std::string>& columns, const std::string& core,
                      std::int64_t after, std::int64_t upto) {
  std::string list;
  for (const std::string& column : columns) list += ", " + column;
  // The lower end is open and the upper closed: after 40 and upto 45 read ids 41 to 45, and a next
  // pass after 45 neither repeats nor skips a row.
  Params params{after, upto};
  // A unary plus keeps SQLite off the (serial, ts) index: over the rows added since the last
  // pass, the id range is the narrow one.
  std::string sql = "SELECT ts" + list + " FROM samples WHERE id > ? AND id <= ?";
  if (!core.empty()) {
    sql += " AND +serial IS ?";
    params.emplace_back(core);
  }
  return store.query(sql, params);
}

}  // namespace corvale::storage::reads
