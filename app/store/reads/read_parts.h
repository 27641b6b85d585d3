// The small pieces the named reads share to spell a statement: a robot filter, a list of column
// names and the serial as a parameter. Column names are always the program's own constants, never
// outside input. Pure; safe from any thread.
#pragma once

#include <string>
#include <string_view>

#include "app/store/record_store.h"

namespace corvale::storage::reads {

// " AND serial IS ?" with its parameter when a robot is named ("" is every robot).
inline std::string robot_filter(const std::string& serial, Params& params) {
  if (serial.empty()) return "";
  params.emplace_back(serial);
  return " AND serial IS ?";
}

// The names joined by ", ".
template <typename List>
std::string column_list(const List& columns) {
  std::string text;
  for (const auto& column : columns) {
    if (!text.empty()) text += ", ";
    text += std::string_view(column);
  }
  return text;
}

// The serial as matched with IS: null for "" (the rows without one), else the serial.
inline Value serial_or_null(std::string_view serial) { return serial.empty() ? Value() : Value(serial); }

}  // namespace corvale::storage::reads
