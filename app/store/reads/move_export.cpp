/*
 * Reads the recording's tables in pages and counts the rows to expect. table_read describes a
 * table by its columns, window and key, and table_page turns that description into one page,
 * continuing after the last row of the page before. Raw messages take another path: kept_payloads
 * fetches them by the ids of their samples. export_count applies the same inclusive cutoff as the
 * pages, so counts and pages cover the same window.
 */
#include "app/store/reads/move_export.h"

namespace corvale::storage::reads {
namespace {

// Quoting makes SQLite read the name as an identifier even when it is also a keyword, as with the
// alerts column "key".
std::string sql_name(std::string_view name) { return "\"" + std::string(name) + "\""; }

std::string joined(const std::vector<std::string>& names, std::string_view separator) {
  std::string out;
  for (const std::string& name : names) out += (out.empty() ? "" : std::string(separator)) + sql_name(name);
  return out;
}

// Expects the count in the first column of the first row.
std::int64_t first_count(SampleReads& store, std::string_view sql, const Params& params) {
  Rows rows = store.query(sql, params);
  return rows.empty() ? 0 : rows[0][0].integer_or(0);
}

}  // namespace

// Every key column has to be among the columns read, because table_page takes the next start from
// the last row. The time column is left "" where the table is not windowed, since it is then never
// used.
TableRead table_read(SampleReads& store, std::string_view table) {
  if (table == "sessions")
    return {table, {"id", "started_at", "ended_at", "transport", "serial", "note"}, false, {"id"}, ""};
  if (table == "plan_paths") return {table, {"hash", "payload"}, false, {"hash"}, ""};
  if (table == "maps") return {table, {"id", "ts", "serial", "payload"}, false, {"id"}, ""};
  if (table == "alerts") {
    return {table,
            {"id", "serial", "key", "label", "detail", "severity", "at", "cleared_at", "acknowledged_at"},
            true,
            {"id"},
            "at"};
  }
  // The key puts the day first, so pages go through all serials of one day before the next day.
  if (table == "daily_summary") {
    return {table,
            {"serial", "day", "samples", "hours_working", "area_cut_m2", "battery_min", "battery_max", "faults",
             "first_ts", "last_ts"},
            false,
            {"day", "serial"},
            ""};
  }
  // Any name not matched above ends here and is read with the sample columns, windowed by ts.
  return {table, store.sample_columns(), true, {"id"}, "ts"};
}

Rows table_page(SampleReads& store, const TableRead& read, double cutoff, const Row* last, std::int64_t limit) {
  std::string sql = "SELECT " + joined(read.columns, ", ") + " FROM " + sql_name(read.table);
  std::vector<std::string> conditions;
  Params params;
  // The cutoff is pushed before the key values because its condition comes first in the text.
  if (read.windowed) {
    conditions.push_back(sql_name(read.edge_time) + " >= ?");
    params.emplace_back(cutoff);
  }
  if (last) {  // the next page starts after the last row read, whether or not that row went
    std::string marks;
    // For the key day, serial this builds ("day", "serial") > (?, ?), with both values taken from
    // the last row. The key must identify a single row, or others sharing it would be skipped at a
    // page's edge.
    for (const std::string& key : read.key) {
      marks += marks.empty() ? "?" : ", ?";
      params.push_back((*last)[key]);
    }
    conditions.push_back("(" + joined(read.key, ", ") + ") > (" + marks + ")");
  }
  for (std::size_t i = 0; i < conditions.size(); ++i) sql += (i == 0 ? " WHERE " : " AND ") + conditions[i];
  // The sort has to use the same key in the same order as the comparison above, or pages would
  // miss or repeat rows.
  sql += " ORDER BY " + joined(read.key, ", ") + " LIMIT " + std::to_string(limit);
  return store.query(sql, params);
}

Rows kept_payloads(SampleReads& store, const std::vector<std::int64_t>& ids,
                   const std::vector<std::string_view>& kinds) {
  std::string marks;
  Params params;
  // One question mark is written per id. With no ids the list is empty, which SQLite accepts and
  // matches to nothing.
  for (std::int64_t id : ids) {
    marks += marks.empty() ? "?" : ", ?";
    params.emplace_back(id);
  }
  // The kinds follow the ids, as in the text below, which has exactly two places for them, so
  // `kinds` must hold two.
  for (std::string_view kind : kinds) params.emplace_back(kind);
  return store.query(
      "SELECT r.sample_id AS sample_id, r.topic AS topic, r.payload AS payload, r.is_original AS is_original "
      "FROM raw_messages r JOIN samples s ON s.id = r.sample_id WHERE r.sample_id IN (" +
          marks + ") AND s.kind IN (?, ?) ORDER BY r.id",
      params);
}

std::int64_t export_count(SampleReads& store, Counted what, double cutoff, const std::vector<std::string_view>& kinds) {
  switch (what) {
    case Counted::sessions:
      return first_count(store, "SELECT count(*) FROM sessions", {});
    case Counted::samples:
      return first_count(store, "SELECT count(*) FROM samples WHERE ts >= ?", {cutoff});
    case Counted::raw_messages:
      // A raw message is dated by the sample it belongs to, hence the join. Fewer than two kinds
      // make at() throw, and any beyond the second are ignored.
      return first_count(store,
                         "SELECT count(*) FROM raw_messages r JOIN samples s ON s.id = r.sample_id "
                         "WHERE s.kind IN (?, ?) AND s.ts >= ?",
                         {kinds.at(0), kinds.at(1), cutoff});
    case Counted::plan_paths:
      return first_count(store, "SELECT count(*) FROM plan_paths", {});
    case Counted::maps:
      return first_count(store, "SELECT count(*) FROM maps", {});
    case Counted::alerts:
      return first_count(store, "SELECT count(*) FROM alerts WHERE at >= ?", {cutoff});
    case Counted::daily_summary:
      return first_count(store, "SELECT count(*) FROM daily_summary", {});
  }
  // Reached only with a value outside the cases above.
  return 0;
}

}  // namespace corvale::storage::reads
