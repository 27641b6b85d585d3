// The small pieces the insight panels share: the robot filter of a core, a list of column
// names (this program's own constants, never outside input) and an optional number as JSON.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "app/base/json.h"
#include "app/store/record_store.h"

namespace corvale::insight_routes::parts {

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

inline Json optional_json(const std::optional<double>& x) { return x ? Json(*x) : Json(nullptr); }

}  // namespace corvale::insight_routes::parts
