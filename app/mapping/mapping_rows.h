// Sample rows as the map pipeline reads them: the select list, the 18 per-sample values
// the coverage grid averages per cell, the projection of rows (listed or streamed) into the
// local east/north frame, the strong-lock tally and the host's lost time. Pure functions over rows, safe
// from any thread; a row the select list did not cover throws sqlite::ColumnError, and
// outages_from never fails (an unreadable gap table gives no outages).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "analysis/grid_row.h"
#include "analysis/grid_rules.h"
#include "analysis/local_frame.h"
#include "app/store/record_store.h"

namespace corvale::mapping {

// The per-sample values of every GridSample, in this order.
inline constexpr std::array<std::string_view, 18> MAP_EXTRA_FIELDS = {
    "rtcm_age",        "odom_confidence",    "halow_rssi",    "on_cellular",   "gga_hdop",        "sv_multi_freq",
    "sv_tracked",      "sv_tracking_margin", "heading_error", "altitude",      "blade_load",      "slope",
    "wheel_imbalance", "baseline_error",     "ground_speed",  "obstacle_near", "blade_right_rpm", "ambient_temp"};

// The sample columns the projection reads, in the pipeline's select order.
inline constexpr std::array<std::string_view, 32> MAP_COLUMNS = {"latitude",
                                                                 "longitude",
                                                                 "rtk_status",
                                                                 "rtk_sat_num",
                                                                 "rtcm_age",
                                                                 "odom_confidence",
                                                                 "gga_hdop",
                                                                 "sv_multi_freq",
                                                                 "sv_tracked",
                                                                 "sv_tracking_margin",
                                                                 "heading_baseline_error",
                                                                 "gga_altitude",
                                                                 "blade_left_current",
                                                                 "blade_right_current",
                                                                 "blade_mid_current",
                                                                 "ultrasonic_lf",
                                                                 "ultrasonic_mt",
                                                                 "ultrasonic_rf",
                                                                 "pitch_deg",
                                                                 "roll_deg",
                                                                 "wheel_left_current",
                                                                 "wheel_right_current",
                                                                 "antenna_baseline_m",
                                                                 "halow_rssi",
                                                                 "active_network",
                                                                 "wheel_left",
                                                                 "wheel_right",
                                                                 "blade_right_rpm",
                                                                 "ambient_temp",
                                                                 "x",
                                                                 "y",
                                                                 "ts"};

// The nominal distance between the robot's two GNSS antennas.
inline constexpr double ANTENNA_BASELINE_M = 0.394;

// "latitude, longitude, ..., ts": MAP_COLUMNS as an SQL select list.
const std::string& select_list();
// MAP_EXTRA_FIELDS as the grid's extra-field list.
std::vector<std::string> extra_fields();

struct Projected {
  std::vector<analysis::GridSample> samples;
  std::vector<analysis::EastNorth> path;
};

// One grid sample and one path point per row with a finite latitude and longitude, in row
// order; a time that is not finite counts as absent.
Projected project_rows(const storage::Rows& rows, double ref_lat, double ref_lon);

struct StrongCounts {
  std::int64_t strong = 0;  // odom_confidence above 0.9
  std::int64_t total = 0;   // any odom_confidence
};
StrongCounts strong_counts(const storage::Rows& rows);

// One page of streamed rows, projected as they arrive: rows of a statement that selects
// MAP_COLUMNS in order, then the id and the serial. The same samples, path and tally
// project_rows and strong_counts give for the listed rows, the robot of each path point, and,
// when gathered, the frame pairs (robot x, y with east, north) of the rows that carry all four.
class ProjectedPage {
 public:
  ProjectedPage(analysis::LatLon ref, bool gather_pairs);
  void add(const storage::RowView& row);
  // Empty again for the next page.
  void clear(bool gather_pairs);
  // The serial of the row that gave path point `i` ("" for a row without one).
  const std::string& robot_of(std::size_t i) const { return robots_[point_robots_[i]]; }

  Projected projected;
  StrongCounts strong;
  std::vector<analysis::FramePair> pairs;
  std::optional<double> first_ts;  // of the page's first row
  std::int64_t rows = 0;
  std::int64_t newest_id = 0;

 private:
  std::uint32_t robot_index(const storage::RowView& row);

  analysis::LatLon ref_;
  bool gather_pairs_;
  std::vector<std::string> robots_;           // the page's serials, as they came
  std::vector<std::uint32_t> point_robots_;  // per path point, into robots_
};

// The host's lost-time gaps, oldest first.
std::vector<analysis::Outage> outages_from(storage::RecordStore& store);

}  // namespace corvale::mapping
