// How close the recording is to supporting a claim about a place, and what is missing. A
// large sample count is not one of the things that must hold: independent passes per grid
// cell, visits spread across the clock (the constellation repeats every sidereal day) and
// several plan areas (within one area the stripe heading is tied to position). Pure; days
// and time-of-day blocks are in the host's local time.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "analysis/grid_rules.h"
#include "app/base/json.h"
#include "app/store/sqlite_row.h"

namespace corvale::readiness {

struct Block {
  int from_hour;
  int to_hour;
  std::string_view label;
};
inline constexpr std::array<Block, 5> BLOCKS = {{{0, 6, "night 00-06"},
                                                 {6, 10, "morning 06-10"},
                                                 {10, 14, "midday 10-14"},
                                                 {14, 18, "afternoon 14-18"},
                                                 {18, 24, "evening 18-24"}}};
inline constexpr std::size_t MIN_BLOCKS = 3;
inline constexpr std::size_t MIN_AREAS = 3;
inline constexpr double SETTLED_SHARE = 0.5;
inline constexpr double SPAN_NEEDED_H = 48.0;
inline constexpr double METRES_PER_DEGREE = 111320.0;
inline constexpr double DEFAULT_CELL_SIZE = 2.0;

struct Readiness {
  std::int64_t cells = 0;
  std::int64_t settled = 0;
  double median_visits = 0.0;
  std::map<std::int64_t, std::int64_t> visit_histogram;           // passes -> cells
  std::vector<std::pair<std::string, std::int64_t>> time_blocks;  // label -> samples, blocks with samples
  std::vector<std::int64_t> areas;
  std::int64_t days = 0;
  double span_hours = 0.0;
  std::int64_t total_samples = 0;
  std::vector<std::string> missing;
  std::vector<std::string> advice;
  double settled_fraction() const {
    return cells == 0 ? 0.0 : static_cast<double>(settled) / static_cast<double>(cells);
  }
  bool ready() const { return missing.empty(); }
  // {cells, settled, settledFraction, medianVisits, timeBlocks, areas, days, spanHours, ready, missing, advice}
  Json to_json() const;
};

// One position of a scan: latitude, longitude, time.
using PositionFn = std::function<void(double lat, double lon, double ts)>;
// Hands every position to its argument, in time order, the same ones each time it is called.
using PositionScan = std::function<void(const PositionFn& each)>;

// The assessment of the positions `scan` gives; positions that are not finite are ignored. The
// scan runs twice (the cells are measured from the smallest latitude and longitude), and only
// the cells, the days and the counts are held, so a season of samples costs what its grid does.
Readiness assess(const PositionScan& scan, double cell_size = DEFAULT_CELL_SIZE,
                 double visit_gap_s = analysis::VISIT_GAP_S, std::vector<std::int64_t> areas = {});
// The same over rows of latitude, longitude and ts in any order; rows without a position or a
// time are ignored.
Readiness assess(const sqlite::Rows& rows, double cell_size = DEFAULT_CELL_SIZE,
                 double visit_gap_s = analysis::VISIT_GAP_S, std::vector<std::int64_t> areas = {});
// The text report of the readiness command.
std::string format_report(const Readiness& readiness);

}  // namespace corvale::readiness
