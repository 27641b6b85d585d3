#include "app/store/reads/map_origin.h"

#include <string>
#include <string_view>
#include <vector>

#include "app/store/reads/map_samples.h"
#include "app/store/storage_serials.h"

namespace corvale::storage::reads {
namespace {

// The positioned rows the origin is measured from, as the position indexes cover them.
constexpr std::string_view ORIGIN_ROWS = "latitude IS NOT NULL AND rtk_status IS NOT NULL";

// MIN(latitude), MIN(longitude), MAX(ts), MAX(id) over the core's positioned rows that pass
// `condition` with its one parameter.
PositionedExtent extent_where(SampleReads& store, const Serial& serial, std::string_view condition,
                              const Params& params) {
  std::string sql =
      "SELECT MIN(latitude) AS lat, MIN(longitude) AS lon, MAX(ts) AS ts, MAX(id) AS id FROM samples "
      "WHERE " +
      std::string(ORIGIN_ROWS);
  Params all = params;
  sql += " AND " + std::string(condition);
  if (names_robot(serial)) {
    // Unary plus keeps the planner on the id range of a top-up instead of the serial's whole index.
    sql += condition.starts_with("id") ? " AND +serial = ?" : " AND serial = ?";
    all.emplace_back(*serial);
  }
  const Rows rows = store.query(sql, all);
  if (rows.empty()) return {};
  const Row& row = rows.front();
  return PositionedExtent{row["lat"].real(), row["lon"].real(), row["ts"].real(), row["id"].integer()};
}

// " AND serial IS NULL" for the rows without a serial (a null robot), else " AND serial = ?"
// with its parameter.
std::string robot_is(const Value& robot, Params& params) {
  if (robot.is_null()) return " AND serial IS NULL";
  params.push_back(robot);
  return " AND serial = ?";
}

// The smallest value of `column` among the positioned rows of one robot, read off its position
// index in one seek.
std::optional<double> lowest(const EachRow& each_row, std::string_view column, const Value& robot) {
  Params params;
  const std::string sql =
      "SELECT MIN(" + std::string(column) + ") FROM samples WHERE " + std::string(ORIGIN_ROWS) + robot_is(robot, params);
  std::optional<double> found;
  each_row(sql, params, [&](const RowView& row) { found = row.real(0); });
  return found;
}

std::optional<double> newest_ts(const EachRow& each_row, const Value& robot) {
  Params params;
  const std::string sql = "SELECT MAX(ts) FROM samples WHERE " + std::string(ORIGIN_ROWS) + robot_is(robot, params);
  std::optional<double> found;
  each_row(sql, params, [&](const RowView& row) { found = row.real(0); });
  return found;
}

// The robots with positioned rows, null standing for the rows without a serial.
std::vector<Value> positioned_serials(const EachRow& each_row) {
  std::vector<Value> serials;
  each_row("SELECT 1 FROM samples WHERE " + std::string(ORIGIN_ROWS) + " AND serial IS NULL LIMIT 1", {},
           [&](const RowView&) { serials.emplace_back(); });
  for (Value& serial : distinct_serials(each_row, "latitude IS NOT NULL")) serials.push_back(std::move(serial));
  return serials;
}

void keep_lower(std::optional<double>& kept, std::optional<double> value) {
  if (value && (!kept || *value < *kept)) kept = value;
}

void keep_higher(std::optional<double>& kept, std::optional<double> value) {
  if (value && (!kept || *value > *kept)) kept = value;
}

}  // namespace

PositionedExtent whole_positioned_extent(SampleReads& store, const Serial& serial) {
  PositionedExtent found;
  store.read_snapshot([&](const EachRow& each_row) {
    const std::vector<Value> robots =
        names_robot(serial) ? std::vector<Value>{Value(*serial)} : positioned_serials(each_row);
    for (const Value& robot : robots) {
      keep_lower(found.lat, lowest(each_row, "latitude", robot));
      keep_lower(found.lon, lowest(each_row, "longitude", robot));
      keep_higher(found.newest_ts, newest_ts(each_row, robot));
    }
    const Statement newest_id = newest_id_sql(SampleFilter{.serial = serial});
    each_row(newest_id.text, newest_id.params, [&](const RowView& row) { found.newest_id = row.integer(0); });
  });
  return found;
}

PositionedExtent positioned_extent_after_id(SampleReads& store, const Serial& serial, std::int64_t after_id) {
  return extent_where(store, serial, "id > ?", {after_id});
}

PositionedExtent positioned_extent_after_ts(SampleReads& store, const Serial& serial, double after_ts) {
  return extent_where(store, serial, "ts > ?", {after_ts});
}

}  // namespace corvale::storage::reads
