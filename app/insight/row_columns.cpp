#include "app/insight/row_columns.h"

#include <algorithm>
#include <cctype>

namespace corvale::row_columns {
namespace {

bool same_ignoring_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

}  // namespace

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
    if (same_ignoring_case(names[i], name)) {
      position_ = i;
      return;
    }
  }
}

const sqlite::Value& Column::operator()(const sqlite::Row& row) const {
  static const sqlite::Value null;
  if (!position_ || *position_ >= row.size()) return null;
  return row.values()[*position_];
}

}  // namespace corvale::row_columns
