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

std::string select_rows() { return "SELECT " + select_list() + ", id, serial FROM samples WHERE "; }

// Runs one page through the reader, answering its row count and the (ts, id) of its last row.
struct PageEnd {
  std::int64_t rows = 0;
  double ts = 0.0;
  std::int64_t id = 0;
  std::int64_t newest_id = 0;
};

PageEnd read_page(storage::RecordStore& store, const Sql& sql, const PageReader& reader,
                  const std::function<void(double)>& on_read) {
  auto start = std::chrono::steady_clock::now();
  PageEnd end;
  store.each_row(sql.text, sql.params, [&](const storage::RowView& row) {
    ++end.rows;
    end.ts = row.real_or(TS_COLUMN, 0.0);
    end.id = row.integer_or(ID_COLUMN, 0);
    end.newest_id = std::max(end.newest_id, end.id);
    reader.row(row);
  });
  if (end.rows > 0 && reader.page_end) reader.page_end(end.rows);
  if (on_read) on_read(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  return end;
}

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

Sql counted_history_sql(const storage::Serial& serial, std::int64_t last_id) {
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
                          const PageReader& reader, const std::function<void(double)>& on_read) {
  std::int64_t count = 0;
  std::optional<std::pair<double, std::int64_t>> after;
  while (true) {
    PageEnd end = read_page(store, page_sql(filter, bound, after, limit), reader, on_read);
    count += end.rows;
    if (end.rows < limit) break;
    after = std::make_pair(end.ts, end.id);
  }
  return count;
}

std::int64_t read_newer(storage::RecordStore& store, const Filter& filter, std::int64_t after_id, std::int64_t limit,
                        const PageReader& reader, const std::function<void(double)>& on_read) {
  std::int64_t newest = after_id;
  while (true) {
    Sql sql = fold_sql(filter, newest, limit);
    // The page is the next `limit` ids; SQLite sorts it by time, a page's worth at most.
    sql.text = "SELECT * FROM (" + sql.text + ") ORDER BY ts, id";
    PageEnd end = read_page(store, sql, reader, on_read);
    if (end.rows == 0) break;
    newest = std::max(newest, end.newest_id);
    if (end.rows < limit) break;
  }
  return newest;
}

}  // namespace corvale::mapping
