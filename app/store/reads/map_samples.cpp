/*
 * Statement builders write the SQL, and the functions below them run it. The newest id, the pages
 * and the folds share one set of conditions, so they agree on which rows belong to a view. An id
 * from newest_positioned_id can serve as the bound of the pages and then as the `after_id` of the
 * folds, which splits the rows in two without overlap.
 */
#include "app/store/reads/map_samples.h"

#include "app/store/storage_serials.h"

namespace corvale::storage::reads {
namespace {

// The filter's conditions after WHERE. `by_id`: the statement walks the id range, so the
// serial condition is kept off the serial indexes (unary plus), which would make SQLite scan
// that robot's whole history to find the few newest rows.
std::string conditions(const SampleFilter& filter, Params& params, bool by_id) {
  // The text begins with a fixed condition, so each optional part can start with AND. Every part
  // pushes its parameter as it adds its question mark, and callers append their own parameters
  // afterwards.
  std::string sql = "latitude IS NOT NULL AND rtk_status IS NOT NULL";
  if (names_robot(filter.serial)) {
    sql += by_id ? " AND +serial = ?" : " AND serial = ?";
    params.emplace_back(*filter.serial);
  }
  if (filter.session) {
    sql += " AND session_id = ?";
    params.emplace_back(*filter.session);
  }
  if (filter.since) {
    sql += " AND ts >= ?";
    params.emplace_back(*filter.since);
  }
  // The window is half open: since 100 and until 200 keep a row at 100 and drop one at 200.
  if (filter.until) {
    sql += " AND ts < ?";
    params.emplace_back(*filter.until);
  }
  return sql;
}

std::string select_rows(std::string_view columns) {
  // The id and serial come after the caller's columns, so with "ts, x" they are at positions 2 and
  // 3.
  return "SELECT " + std::string(columns) + ", id, serial FROM samples WHERE ";
}

Value first_value(const Rows& rows) { return rows.empty() ? Value() : rows.front()["v"]; }

}  // namespace

Statement newest_id_sql(const SampleFilter& filter) {
  Statement sql;
  // Walking the ids downwards stops at the first row that fits. Unlike MAX(id), this gives no row
  // at all when nothing fits, which newest_positioned_id relies on.
  sql.text = "SELECT id FROM samples WHERE " + conditions(filter, sql.params, true) + " ORDER BY id DESC LIMIT 1";
  return sql;
}

Statement page_sql(std::string_view columns, const SampleFilter& filter, std::int64_t bound,
                   std::optional<std::pair<double, std::int64_t>> after, std::int64_t limit) {
  Statement sql;
  // A bound held fixed through all pages keeps out rows added meanwhile, since those get higher
  // ids.
  sql.text = select_rows(columns) + conditions(filter, sql.params, false) + " AND id <= ?";
  sql.params.emplace_back(bound);
  if (after) {
    // The pair is compared in order, with the id breaking ties in time. After (10.0, 7) come
    // (10.0, 8) and (10.5, 2), but not (9.9, 9), so samples sharing a time at a page's edge are
    // neither lost nor repeated. The ORDER BY must use the same pair.
    sql.text += " AND (ts, id) > (?, ?)";
    sql.params.emplace_back(after->first);
    sql.params.emplace_back(after->second);
  }
  sql.text += " ORDER BY ts, id LIMIT ?";
  sql.params.emplace_back(limit);
  return sql;
}

Statement fold_sql(std::string_view columns, const SampleFilter& filter, std::int64_t after_id, std::int64_t limit) {
  Statement sql;
  sql.text = select_rows(columns) + conditions(filter, sql.params, true) + " AND id > ? ORDER BY id LIMIT ?";
  sql.params.emplace_back(after_id);
  sql.params.emplace_back(limit);
  return sql;
}

Statement counted_history_sql(const Serial& serial, std::int64_t last_id) {
  // This asks for a latitude alone, not an rtk_status, so the count can be higher than the number
  // of rows a view draws.
  Statement sql{"SELECT COUNT(*) AS n FROM samples WHERE latitude IS NOT NULL AND id <= ?", {last_id}};
  if (names_robot(serial)) {
    sql.text += " AND serial = ?";
    sql.params.emplace_back(*serial);
  }
  return sql;
}

std::optional<std::int64_t> newest_positioned_id(SampleReads& store, const SampleFilter& filter) {
  const Statement sql = newest_id_sql(filter);
  const Rows rows = store.query(sql.text, sql.params);
  if (rows.empty()) return std::nullopt;
  return rows.front()[0].integer();
}

void each_page_row(SampleReads& store, std::string_view columns, const SampleFilter& filter, std::int64_t bound,
                   std::optional<std::pair<double, std::int64_t>> after, std::int64_t limit, const RowFn& each) {
  const Statement sql = page_sql(columns, filter, bound, after, limit);
  store.each_row(sql.text, sql.params, each);
}

void each_fold_row(SampleReads& store, std::string_view columns, const SampleFilter& filter, std::int64_t after_id,
                   std::int64_t limit, const RowFn& each) {
  const Statement fold = fold_sql(columns, filter, after_id, limit);
  // The inner limit picks rows by id and the outer query then sorts them by time. After id 10 with
  // limit 2, ids 11 (ts 50) and 12 (ts 48) arrive as 12, 11. The next call must therefore start
  // from the highest id seen, not from the last row's id.
  store.each_row("SELECT * FROM (" + fold.text + ") ORDER BY ts, id", fold.params, each);
}

std::optional<std::int64_t> counted_history(SampleReads& store, const Serial& serial, std::int64_t last_id) {
  const Statement sql = counted_history_sql(serial, last_id);
  const Rows rows = store.query(sql.text, sql.params);
  if (rows.empty()) return std::nullopt;
  return rows.front()["n"].integer();
}

MapDataMarks map_data_marks(SampleReads& store) {
  const Rows newest_sample = store.query("SELECT MAX(id) AS v FROM samples");
  const Rows newest_map = store.query("SELECT MAX(ts) AS v FROM maps");
  // MAX over an empty table still gives a row, whose NULL is passed on unchanged.
  return MapDataMarks{first_value(newest_sample), first_value(newest_map)};
}

}  // namespace corvale::storage::reads
