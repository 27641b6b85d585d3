// A named column of one query result, found once by position so that a scan over a million
// rows reads each value by index instead of looking its name up row by row. A column the
// statement did not select reads as null in every row. Plain value; safe from any thread.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

#include "app/store/sqlite_row.h"

namespace corvale::row_columns {

class Column {
 public:
  Column() = default;
  // The position of `name` (exact, else ignoring ASCII case) in the rows' shared columns.
  Column(const sqlite::Rows& rows, std::string_view name);

  bool selected() const { return position_.has_value(); }
  // The row's value, or null when the column was not selected.
  const sqlite::Value& operator()(const sqlite::Row& row) const;
  std::optional<double> real(const sqlite::Row& row) const { return (*this)(row).real(); }
  std::optional<std::int64_t> integer(const sqlite::Row& row) const { return (*this)(row).integer(); }

 private:
  std::optional<std::size_t> position_;
};

}  // namespace corvale::row_columns
