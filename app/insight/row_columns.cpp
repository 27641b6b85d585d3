/*
 * Resolves a column name to a position once, from the first row, then serves each row's value
 * through that position.
 */
#include "app/insight/row_columns.h"

#include "app/base/ascii_text.h"

namespace corvale::row_columns {

Column::Column(const sqlite::Rows& rows, std::string_view name) {
  if (rows.empty()) return;
  const auto& names = rows.front().columns();
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (names[i] == name) {
      position_ = i;
      return;
    }
  }
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (ascii_text::equal_ignoring_case(names[i], name)) {
      position_ = i;
      return;
    }
  }
}

const sqlite::Value& Column::operator()(const sqlite::Row& row) const {
  // Static because a reference is returned, so the null must outlive the call.
  static const sqlite::Value null;
  if (!position_ || *position_ >= row.size()) return null;
  return row.values()[*position_];
}

}  // namespace corvale::row_columns
