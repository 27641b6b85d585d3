// What the robot was reporting around one moment: the readings that were not normal,
// loudest first, and one sentence. Three kinds of abnormal: a flag that should never be
// non-zero (always wins), a reading outside the range it lives in, and a sharp change
// against the robot's own quiet behaviour earlier in the window. It describes and never
// explains. Pure functions of rows; a reading is a value that reads as a finite number.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/base/json.h"
#include "app/store/sqlite_row.h"

namespace corvale::moment {

inline constexpr double BEFORE_S = 120.0;
inline constexpr double AFTER_S = 30.0;
// The baseline ends this long before the moment and needs this many readings.
inline constexpr double BASELINE_END_S = 30.0;
inline constexpr std::size_t BASELINE_MIN = 8;
inline constexpr double CHANGE_SIGMA = 3.0;
inline constexpr double CHANGE_FLOOR = 1e-06;
inline constexpr double CHANGE_STEP = 0.25;

struct Finding {
  std::string field;
  std::string label;
  std::string kind;  // "reported", "range" or "change"
  std::string what;
  double value = 0.0;
  double at = 0.0;
  double weight = 0.0;
  Json to_json() const;  // field, label, kind, what, value, at, weight
};

// A value that reads as a finite number: an integer, a real or a text of one.
std::optional<double> reading(const sqlite::Value& value);
// 431, 12.50, 0.347: whole numbers under a million plain, then 0, 2 or 3 decimals by size.
std::string format_number(double x);

// Rows in time order; only the columns in `columns` are examined when given.
std::vector<Finding> findings(const sqlite::Rows& rows, double at, const std::set<std::string>* columns = nullptr);
std::string summary(const std::vector<Finding>& findings);

}  // namespace corvale::moment
