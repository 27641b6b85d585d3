#include "app/mapping/mapping_reads.h"

#include <algorithm>
#include <chrono>

#include "app/mapping/mapping_rows.h"

namespace corvale::mapping {
namespace {

// The filter's conditions after WHERE. `by_id`: the statement walks the id range, so the
// serial condition is kept off the serial indexes (unary plus), which would make SQLite scan
// that robot's whole history to find the few newest rows.
std::string conditions(const Filter& filter, storage::Params& params, bool by_id) {
  std::string sql = "latitude IS NOT NULL AND rtk_status IS NOT NULL";
  if (filter.serial && !filter.serial->empty()) {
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
  if (filter.until) {
    sql += " AND ts < ?";
    params.emplace_back(*filter.until);
  }
  return sql;
}

std::string select_rows() { return "SELECT " + select_list() + ", id FROM samples WHERE "; }

template <class F>
storage::Rows timed(F&& query, const std::function<void(double)>& on_read) {
  auto start = std::chrono::steady_clock::now();
  storage::Rows rows = query();
  if (on_read) on_read(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  return rows;
}

double ts_of(const storage::Row& row) { return row[TS_COLUMN].real_or(0.0); }
std::int64_t id_of(const storage::Row& row) { return row[ID_COLUMN].integer_or(0); }

}  // namespace

Sql newest_id_sql(const Filter& filter) {
  Sql sql;
  sql.text = "SELECT id FROM samples WHERE " + conditions(filter, sql.params, true) + " ORDER BY id DESC LIMIT 1";
  return sql;
}

Sql page_sql(const Filter& filter, std::int64_t bound, std::optional<std::pair<double, std::int64_t>> after,
             std::int64_t limit) {
  Sql sql;
  sql.text = select_rows() + conditions(filter, sql.params, false) + " AND id <= ?";
  sql.params.emplace_back(bound);
  if (after) {
    sql.text += " AND (ts, id) > (?, ?)";
    sql.params.emplace_back(after->first);
    sql.params.emplace_back(after->second);
  }
  sql.text += " ORDER BY ts, id LIMIT ?";
  sql.params.emplace_back(limit);
  return sql;
}

Sql fold_sql(const Filter& filter, std::int64_t after_id, std::int64_t limit) {
  Sql sql;
  sql.text = select_rows() + conditions(filter, sql.params, true) + " AND id > ? ORDER BY id LIMIT ?";
  sql.params.emplace_back(after_id);
  sql.params.emplace_back(limit);
  return sql;
}

Sql fingerprint_sql(const storage::Serial& serial, std::int64_t last_id) {
  Sql sql{"SELECT COUNT(*) AS n FROM samples WHERE latitude IS NOT NULL AND id <= ?", {last_id}};
  if (serial && !serial->empty()) {
    sql.text += " AND serial = ?";
    sql.params.emplace_back(*serial);
  }
  return sql;
}

std::optional<std::int64_t> newest_id(storage::RecordStore& store, const Filter& filter) {
  Sql sql = newest_id_sql(filter);
  storage::Rows rows = store.query(sql.text, sql.params);
  if (rows.empty()) return std::nullopt;
  return rows.front()[0].integer();
}

std::int64_t read_history(storage::RecordStore& store, const Filter& filter, std::int64_t bound, std::int64_t limit,
                          const PageFn& each, const std::function<void(double)>& on_read) {
  std::int64_t count = 0;
  std::optional<std::pair<double, std::int64_t>> after;
  while (true) {
    Sql sql = page_sql(filter, bound, after, limit);
    storage::Rows page = timed([&] { return store.query(sql.text, sql.params); }, on_read);
    if (page.empty()) break;
    each(page);
    count += static_cast<std::int64_t>(page.size());
    if (static_cast<std::int64_t>(page.size()) < limit) break;
    after = std::make_pair(ts_of(page.back()), id_of(page.back()));
  }
  return count;
}

std::int64_t read_newer(storage::RecordStore& store, const Filter& filter, std::int64_t after_id, std::int64_t limit,
                        const PageFn& each, const std::function<void(double)>& on_read) {
  std::int64_t newest = after_id;
  while (true) {
    Sql sql = fold_sql(filter, newest, limit);
    storage::Rows page = timed([&] { return store.query(sql.text, sql.params); }, on_read);
    if (page.empty()) break;
    newest = id_of(page.back());
    std::stable_sort(page.begin(), page.end(), [](const storage::Row& a, const storage::Row& b) {
      double ta = ts_of(a), tb = ts_of(b);
      return ta != tb ? ta < tb : id_of(a) < id_of(b);
    });
    each(page);
    if (static_cast<std::int64_t>(page.size()) < limit) break;
  }
  return newest;
}

}  // namespace corvale::mapping
