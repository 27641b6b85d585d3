// How the recording stores an absent serial, by table: `samples`, `sessions`, `maps` and
// `alerts` keep null (matched with the null-safe IS), the summary and zone tables keep
// the empty text; and how the robots of the samples are found. Used by the store's own
// statements and its readers; pure, safe from any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "app/store/sqlite_row.h"
#include "app/store/sqlite_row_view.h"
#include "app/store/storage_types.h"

namespace corvale::storage {

// Null for an absent or empty serial, else the serial.
inline sqlite::Value null_serial(const Serial& serial) {
  return serial && !serial->empty() ? sqlite::Value(*serial) : sqlite::Value();
}

// The empty text for an absent serial, else the serial.
inline sqlite::Value text_serial(const Serial& serial) { return sqlite::Value(serial.value_or("")); }

// Whether a read filters by serial: only when one is given and not empty.
inline bool names_robot(const Serial& serial) { return serial && !serial->empty(); }

// The distinct non-null serials of the samples that meet `condition`, sorted, one index seek
// per robot (the serial-led indexes; a positioned condition uses the positioned one) instead of
// a walk over every sample. A recording holds a handful of robots and millions of samples.
inline std::vector<sqlite::Value> distinct_serials(const sqlite::EachRow& each_row, std::string_view condition) {
  const std::string where = "FROM samples WHERE " + std::string(condition) + " AND serial ";
  std::vector<sqlite::Value> serials;
  bool found = true;
  auto keep = [&](const sqlite::RowView& row) {
    serials.push_back(row.value(0));
    found = true;
  };
  each_row("SELECT serial " + where + "IS NOT NULL ORDER BY serial LIMIT 1", {}, keep);
  while (found && !serials.empty()) {
    found = false;
    each_row("SELECT serial " + where + "> ? ORDER BY serial LIMIT 1", {serials.back()}, keep);
  }
  return serials;
}

}  // namespace corvale::storage
