// The small pieces of SQL the insight panels share: the robot filter of a core and a list
// of column names. Column names are this program's own constants, never outside input.
#pragma once

#include <string>
#include <string_view>

#include "app/store/record_store.h"

namespace corvale::insight_routes::sql {

// " AND serial IS ?" with its parameter when the core names a robot ("" is every robot).
inline std::string robot_filter(const std::string& serial, storage::Params& params) {
  if (serial.empty()) return "";
  params.emplace_back(serial);
  return " AND serial IS ?";
}

template <typename List>
std::string column_list(const List& columns) {
  std::string text;
  for (const auto& column : columns) {
    if (!text.empty()) text += ", ";
    text += std::string_view(column);
  }
  return text;
}

}  // namespace corvale::insight_routes::sql
