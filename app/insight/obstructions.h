// Things in the robot's way on visit after visit (a wall, a trunk, a bin, a car parked in
// the same place every day): the coverage cells where an obstacle was sensed on most
// readings, grouped into a few placed features with one sentence each. A single detection
// is noise; what recurs in the same place is furniture. Says where and how reliably, never
// what the object is. Pure; safe from any thread.
#pragma once

#include <span>
#include <string>
#include <vector>

#include "analysis/grid_types.h"

namespace corvale::obstructions {

inline constexpr double MIN_SHARE = 50.0;  // per cent of readings with an obstacle near
inline constexpr std::int64_t MIN_VISITS = 4;
inline constexpr std::size_t MIN_CELLS = 2;
inline constexpr double MERGE_M = 4.0;
inline constexpr std::size_t SHOW_AT_MOST = 5;
inline constexpr double FEET_PER_METRE = 3.28084;

struct Obstruction {
  double east = 0.0;
  double north = 0.0;
  std::int64_t cells = 0;
  std::int64_t visits = 0;  // the largest visit count of its cells
  double share = 0.0;       // sample-weighted per cent of readings with an obstacle near
  double width_m = 0.0;
  std::string stretch(bool feet = true) const;
  std::string sentence(bool feet = true) const;
};

// Features most visited first; cells read `obstacle_near` from their means (absent as 0).
std::vector<Obstruction> find(std::span<const analysis::Cell> cells, double min_share = MIN_SHARE,
                              std::int64_t min_visits = MIN_VISITS, std::size_t min_cells = MIN_CELLS);

}  // namespace corvale::obstructions
