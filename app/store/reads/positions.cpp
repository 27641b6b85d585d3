/*
 * Reads robot positions from samples in two ways: the short answers come back as rows, while
 * each_readiness_position and each_frame_row pass rows to a callback without gathering them. Every
 * statement has a fixed WHERE, so optional robot and session conditions can be appended with AND,
 * their parameters added in the same order.
 */
#include "app/store/reads/positions.h"

#include "app/store/reads/read_parts.h"
#include "app/store/storage_serials.h"

namespace corvale::storage::reads {

Rows newest_frame_position(const QueryFn& query, const Serial& serial) {
  std::string sql = "SELECT ts, x, y, phi FROM samples WHERE x IS NOT NULL AND y IS NOT NULL";
  Params params;
  // names_robot has to hold only for a present serial, as it is dereferenced next.
  if (names_robot(serial)) {
    sql += " AND serial IS ?";
    params.emplace_back(*serial);
  }
  return query(sql + " ORDER BY ts DESC LIMIT 1", params);
}

Rows newest_earth_position(SampleReads& store, const std::string& serial) {
  return store.query(
      "SELECT ts, latitude, longitude FROM samples WHERE serial IS ? AND latitude IS NOT NULL"
      " AND longitude IS NOT NULL ORDER BY ts DESC LIMIT 1",
      {serial_or_null(serial)});
}

// Newest goes by id here, the order of storing, not by ts.
Rows frame_pairs(SampleReads& store, const std::string& core, std::int64_t limit) {
  std::string sql =
      "SELECT x, y, latitude, longitude FROM samples WHERE x IS NOT NULL AND latitude IS NOT NULL "
      "AND gga_quality = 4";
  Params params;
  sql += robot_filter(core, params);
  return store.query(sql + " ORDER BY id DESC LIMIT " + std::to_string(limit), params);
}

void each_readiness_position(const EachRow& each_row, const std::string& core,
                             const std::function<void(double lat, double lon, double ts)>& each) {
  Params params;
  const std::string filter = robot_filter(core, params);
  // The three IS NOT NULL tests are what lets the callback dereference each value, and its indexes
  // 0 to 2 follow the SELECT order.
  each_row("SELECT latitude, longitude, ts FROM samples WHERE latitude IS NOT NULL AND longitude IS NOT NULL"
           " AND ts IS NOT NULL" +
               filter + " ORDER BY ts",
           params, [&each](const RowView& row) { each(*row.real(0), *row.real(1), *row.real(2)); });
}

Rows recorded_areas(SampleReads& store, const std::string& core) {
  Params params;
  const std::string filter = robot_filter(core, params);
  // DISTINCT would keep one null, so the test stops samples without an area from adding an empty
  // id.
  return store.query("SELECT DISTINCT plan_area_id FROM samples WHERE plan_area_id IS NOT NULL" + filter, params);
}

void each_frame_row(const EachRow& each_row, const FrameFilter& filter, FrameOrder order, const RowFn& each) {
  std::string sql = "SELECT x, y, rtk_status, rtk_sat_num, ts FROM samples WHERE x IS NOT NULL AND y IS NOT NULL";
  Params params;
  if (filter.session) {
    sql += " AND session_id = ?";
    params.emplace_back(*filter.session);
  }
  // An unset serial reads every robot; with =, a row whose serial is null matches no given value,
  // not even "".
  if (filter.serial) {
    sql += " AND serial = ?";
    params.emplace_back(*filter.serial);
  }
  each_row(sql + (order == FrameOrder::by_id ? " ORDER BY id" : " ORDER BY ts, id"), params, each);
}

}  // namespace corvale::storage::reads
