/*
 * Builds SELECT statements over the samples table and hands each to the store's query. Column
 * names are joined into the text, while times and serials travel as parameters in the order of
 * their question marks. The windowed reads let robot_filter add its condition and parameter last,
 * so the time bounds must already be in Params. newest_rows and newest_blades instead match the
 * serial with IS, null standing for "".
 */
#include "app/store/reads/panels.h"

#include "app/store/reads/read_parts.h"

namespace corvale::storage::reads {
namespace {

// The list needs at least one name, since an empty one would leave a comma right before FROM.
std::string with_ts(const Columns& columns) { return "ts, " + column_list(columns); }

}  // namespace

Rows newest_rows(SampleReads& store, const std::string& serial, const Columns& columns, std::int64_t limit) {
  return store.query("SELECT " + with_ts(columns) + " FROM samples WHERE serial IS ? ORDER BY ts DESC LIMIT ?",
                     {serial_or_null(serial), limit});
}

Rows newest_core_rows(SampleReads& store, const std::string& core, const Columns& columns, std::int64_t limit) {
  Params params;
  std::string sql = "SELECT " + with_ts(columns) + " FROM samples";
  if (!core.empty()) {
    sql += " WHERE serial IS ?";
    params.emplace_back(core);
  }
  return store.query(sql + " ORDER BY ts DESC LIMIT " + std::to_string(limit), params);
}

// The inner LIMIT counts rows before the null test: with `within` 50 and speeds last seen on the
// 51st newest row, nothing comes back. The inner ts is there for the outer ordering.
Rows newest_blades(SampleReads& store, const std::string& serial, std::int64_t within) {
  return store.query(
      "SELECT blade_left_rpm, blade_mid_rpm, blade_right_rpm FROM"
      " (SELECT ts, blade_left_rpm, blade_mid_rpm, blade_right_rpm FROM samples WHERE serial IS ?"
      " ORDER BY ts DESC LIMIT ?)"
      " WHERE blade_left_rpm IS NOT NULL OR blade_mid_rpm IS NOT NULL OR blade_right_rpm IS NOT NULL"
      " ORDER BY ts DESC LIMIT 1",
      {serial_or_null(serial), within});
}

Rows battery_rows(SampleReads& store, const std::string& core, const Columns& columns, double since) {
  Params params{since};
  const std::string filter = robot_filter(core, params);
  return store.query("SELECT " + column_list(columns) + " FROM samples WHERE ts >= ? AND battery_capacity IS NOT NULL" +
                         filter + " ORDER BY ts",
                     params);
}

Rows area_marks(SampleReads& store, const std::string& core, double since) {
  Params params{since};
  const std::string filter = robot_filter(core, params);
  return store.query(
      "SELECT ts, plan_area_id FROM samples WHERE ts >= ? AND plan_area_id IS NOT NULL" + filter + " ORDER BY ts",
      params);
}

Rows newest_charge(SampleReads& store, const std::string& core, double since) {
  Params params{since};
  const std::string filter = robot_filter(core, params);
  return store.query(
      "SELECT battery_capacity, recharge_state FROM samples WHERE ts >= ? AND battery_capacity IS NOT NULL" + filter +
          " ORDER BY ts DESC LIMIT 1",
      params);
}

Rows rows_with_any(SampleReads& store, const std::string& core, const Columns& columns, double since) {
  Params params{since};
  std::string any;
  // Two columns a and b give "a IS NOT NULL OR b IS NOT NULL"; the parentheses put around it below
  // keep the time and robot conditions binding on both, as AND binds tighter than OR.
  for (std::string_view column : columns)
    any += std::string(any.empty() ? "" : " OR ") + std::string(column) + " IS NOT NULL";
  const std::string filter = robot_filter(core, params);
  return store.query(
      "SELECT " + with_ts(columns) + " FROM samples WHERE ts > ? AND (" + any + ")" + filter + " ORDER BY ts", params);
}

Rows rows_between(SampleReads& store, const std::string& core, double from, double to) {
  Params params{from, to};
  const std::string filter = robot_filter(core, params);
  return store.query("SELECT * FROM samples WHERE ts >= ? AND ts <= ?" + filter + " ORDER BY ts", params);
}

}  // namespace corvale::storage::reads
