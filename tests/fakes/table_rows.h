// Query results written out as a table in a test: column names, then one list of values per
// row, sharing their columns as a real result does. For the analyses that take rows.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "app/store/sqlite_row.h"

namespace corvale::testing {

inline sqlite::Rows table_rows(std::vector<std::string> columns, const std::vector<std::vector<sqlite::Value>>& rows) {
  auto shared = std::make_shared<const sqlite::Columns>(std::move(columns));
  sqlite::Rows result;
  for (const auto& values : rows) result.emplace_back(shared, values);
  return result;
}

}  // namespace corvale::testing
