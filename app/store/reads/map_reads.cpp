/*
 * Builds the map page's reads and either returns rows, hands them to a callback one by one, or
 * reduces them to a yes or no. Two helpers add the robot condition and push its parameter in the
 * same call, so each must be called at the point where its question mark falls among the others.
 * They differ on an empty serial: given_robot matches it literally, while named_robot leaves the
 * decision to names_robot.
 */
#include "app/store/reads/map_reads.h"

#include <string>
#include <string_view>

#include "app/store/storage_serials.h"

namespace corvale::storage::reads {
namespace {

// The order is part of the result, since the rows are read by position: inserting or moving a
// column shifts what every later index means.
constexpr std::string_view TROUBLE_COLUMNS =
    "ts, latitude, longitude, x, y, rtk_status, rtcm_age, wheel_left, wheel_right, odom_confidence, "
    "heading_trustworthy";
// Shared by the existence check and the newest rows, so both agree on what counts as positioned.
constexpr std::string_view POSITIONED_FIX = "latitude IS NOT NULL AND rtk_status IS NOT NULL";

// " AND serial = ?" with its parameter when a robot is given (even ""), as the map page reads.
std::string given_robot(const Serial& serial, Params& params) {
  // The returned text starts with AND, so the caller's WHERE must already hold a condition.
  if (!serial) return "";
  params.emplace_back(*serial);
  return " AND serial = ?";
}

// " AND serial IS ?" with its parameter when a robot is named.
std::string named_robot(const Serial& serial, Params& params) {
  if (!names_robot(serial)) return "";
  params.emplace_back(*serial);
  return " AND serial IS ?";
}

}  // namespace

bool any_positioned(SampleReads& store, const Serial& serial) {
  Params params;
  const std::string sql =
      "SELECT 1 FROM samples WHERE " + std::string(POSITIONED_FIX) + given_robot(serial, params) + " LIMIT 1";
  return !store.query(sql, params).empty();
}

void each_newest_positioned(SampleReads& store, const Serial& serial, std::int64_t limit, const RowFn& each) {
  Params params;
  std::string sql = "SELECT " + std::string(TROUBLE_COLUMNS) + " FROM samples WHERE " + std::string(POSITIONED_FIX) +
                    given_robot(serial, params) + " ORDER BY ts DESC LIMIT ?";
  // The limit is the last question mark, so it is pushed after the robot's parameter. With serial
  // "A" and limit 50 the parameters are "A", 50; with no serial, just 50.
  params.emplace_back(limit);
  store.each_row(sql, params, each);
}

void each_area_mark(SampleReads& store, const Serial& serial, double since, const RowFn& each) {
  Params params{since};
  std::string sql = "SELECT ts, plan_area_id FROM samples WHERE plan_area_id IS NOT NULL AND ts >= ?" +
                    given_robot(serial, params) + " ORDER BY ts";
  store.each_row(sql, params, each);
}

bool simulated_session(SampleReads& store, const Serial& serial) {
  // LIKE matches notes that begin with this word, in either case for ASCII letters by SQLite's
  // default. A NULL note never matches.
  std::string sql = "SELECT 1 FROM sessions WHERE note LIKE 'simulated%'";
  Params params;
  if (names_robot(serial)) {
    sql += " AND serial = ?";
    params.emplace_back(*serial);
  }
  return !store.query(sql + " LIMIT 1", params).empty();
}

Rows homeward_positions(SampleReads& store, const Serial& serial, double since, std::optional<double> until) {
  Params params{since};
  // Only x is required, so the other position columns and recharge_state can be NULL in a row.
  std::string sql = "SELECT ts, x, y, recharge_state, latitude, longitude FROM samples WHERE x IS NOT NULL AND ts >= ?";
  // The end is exclusive, so a row exactly at the border of two adjoining windows falls in the
  // later one only. Its parameter must go in before the serial's.
  if (until) {
    sql += " AND ts < ?";
    params.emplace_back(*until);
  }
  sql += named_robot(serial, params) + " ORDER BY ts";
  return store.query(sql, params);
}

Rows homeward_marks(SampleReads& store, const Serial& serial, double since) {
  Params params{since};
  return store.query("SELECT ts, plan_state FROM samples WHERE plan_state IS NOT NULL AND ts >= ?" +
                         named_robot(serial, params) + " ORDER BY ts",
                     params);
}

}  // namespace corvale::storage::reads
