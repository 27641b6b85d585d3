/*
 * Looks up firmware versions and head types in the samples of one serial, through the QueryFn it
 * is given. The newest-value reads sort by time and take one row, while real_head_types returns a
 * set without an order.
 */
#include "app/store/reads/firmware_rows.h"

#include "app/store/reads/read_parts.h"

namespace corvale::storage::reads {
namespace {

// Shared by two reads so that the types listed and the versions looked up follow the same rule for
// a real head.
constexpr std::string_view REAL_HEAD =
    "head_type IS NOT NULL AND head_type != 0 AND head_fw IS NOT NULL AND head_fw != '' AND head_fw != '0.0.0'";

}  // namespace

Rows newest_firmware(const QueryFn& query, const std::string& serial, std::string_view column, double since) {
  // A column name cannot be bound as a parameter, so it becomes part of the statement's text.
  return query("SELECT " + std::string(column) + " FROM samples WHERE serial IS ? AND " + std::string(column) +
                   " IS NOT NULL AND ts >= ? ORDER BY ts DESC LIMIT 1",
               {serial_or_null(serial), since});
}

Rows newest_head_firmware(const QueryFn& query, const std::string& serial, double since) {
  // Both values come from one row, so the version belongs to that type; type 0 and version 0.0.0
  // are let through here.
  return query(
      "SELECT head_type, head_fw FROM samples WHERE serial IS ? AND head_type IS NOT NULL AND head_fw IS NOT NULL "
      "AND ts >= ? ORDER BY ts DESC LIMIT 1",
      {serial_or_null(serial), since});
}

Rows real_head_types(const QueryFn& query, const std::string& serial, double since) {
  return query("SELECT DISTINCT head_type FROM samples WHERE serial IS ? AND ts >= ? AND " + std::string(REAL_HEAD),
               {serial_or_null(serial), since});
}

Rows newest_real_head_firmware(const QueryFn& query, const std::string& serial, double since, const Value& head_type) {
  return query("SELECT head_fw FROM samples WHERE serial IS ? AND ts >= ? AND head_type IS ? AND " +
                   std::string(REAL_HEAD) + " ORDER BY ts DESC LIMIT 1",
               {serial_or_null(serial), since, head_type});
}

Rows newest_head_type(const QueryFn& query, const std::string& serial) {
  // Type 0 is filtered before sorting: if the newest row has 0 and an older one 3, the answer is
  // 3.
  return query(
      "SELECT head_type FROM samples WHERE serial IS ? AND head_type IS NOT NULL AND head_type != 0 "
      "ORDER BY ts DESC LIMIT 1",
      Params{serial});
}

}  // namespace corvale::storage::reads
