// What the battery panel shows, worked out from recorded samples: the charge history and
// cell temperatures, a true charge figure from pack voltage (independent of the robot's own
// gauge), what each completed charge reached and a verdict in words, a notice when the
// robot sits stranded on the dock, and runs on battery with their cost per cutting hour,
// pooled and per work area. Pure functions of rows; unreadable values count as absent and
// never fail. Each list is read in one pass, values found by column position.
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

#include "app/base/json.h"
#include "app/store/sqlite_row.h"

namespace corvale::battery {

inline constexpr std::int64_t CHARGING_STATE = 2;
inline constexpr std::array<std::string_view, 6> CELL_COLUMNS = {"cell_temp_1", "cell_temp_2", "cell_temp_3",
                                                                 "cell_temp_4", "cell_temp_5", "cell_temp_6"};
inline constexpr int PACK_CELLS = 10;
inline constexpr double PACK_RESISTANCE_OHM = 0.353;
inline constexpr double FULL_V_PER_CELL = 4.2;
// The charger cuts off at FULL_V_PER_CELL; a reading a hair below still counts as there.
inline constexpr double FULL_TEST_V_PER_CELL = FULL_V_PER_CELL - 0.01;
inline constexpr double FULL_CURRENT_MA = 250.0;
inline constexpr double CELL_WARN_DELTA_C = 4.0;
// Temperatures come with the periodic snapshot; fewer readings say nothing about a cell.
inline constexpr std::int64_t CELL_READINGS_FLOOR = 20;
inline constexpr std::int64_t PEAK_DISAGREEMENT = 5;
inline constexpr std::int64_t PEAK_LOSS = 6;
inline constexpr std::size_t RECENT_PEAKS = 6;
inline constexpr double STRANDED_AFTER_S = 900.0;
inline constexpr double CUTTING_RPM = 100.0;
inline constexpr double MAX_SAMPLE_GAP_S = 30.0;
inline constexpr double RUN_BREAK_S = 600.0;
inline constexpr double MIN_DRAIN_PCT = 5.0;
inline constexpr double MIN_CUTTING_FOR_RATE_S = 900.0;
inline constexpr double MOVED_M = 0.15;
inline constexpr double MIN_AREA_CUTTING_HOURS = 1.0;
inline constexpr double METRES_PER_DEGREE = 111320.0;
inline constexpr std::size_t DEFAULT_MAX_POINTS = 600;

// The column order discharge_runs reads by position.
inline constexpr std::array<std::string_view, 8> RUN_COLUMNS = {
    "ts",        "battery_capacity", "recharge_state", "latitude",
    "longitude", "blade_left_rpm",   "blade_mid_rpm",  "blade_right_rpm"};

struct CellStats {
  int index = 0;  // 1 to 6
  double now_c = 0.0;
  double mean_c = 0.0;
  double max_c = 0.0;
  std::int64_t samples = 0;
  std::string label() const { return "Cell " + std::to_string(index); }
};

struct SeriesPoint {
  double ts = 0.0;
  double capacity = 0.0;  // the gauge, per cent
  bool charging = false;
  std::optional<double> temp;  // mean of the row's cell temperatures
};

struct BatteryHistory {
  std::vector<SeriesPoint> series;
  std::vector<CellStats> cells;
  std::optional<double> health;
  std::optional<double> capacity_now;
  bool charging = false;
  std::int64_t cycles = 0;
  std::optional<CellStats> hottest;
  std::optional<double> voltage;
  std::optional<double> current;
  std::optional<double> charge_current;
  std::optional<double> spread_c;
  std::optional<std::string> warning;
  bool has_cell_data() const { return cells.size() >= 2; }
};

struct ChargePeak {
  double at = 0.0;
  std::int64_t gauge = 0;      // whole per cent the robot reported
  std::int64_t ours = 0;       // whole per cent from voltage
  std::int64_t shortfall = 0;  // ours minus gauge
  std::optional<double> temp;  // the row's ambient_temp
  Json to_json() const;
};

struct DischargeRun {
  double started_at = 0.0;
  double ended_at = 0.0;
  double start_pct = 0.0;
  double end_pct = 0.0;
  double cutting_s = 0.0;
  double moving_s = 0.0;
  double used_pct() const { return start_pct - end_pct; }
  double elapsed_s() const { return ended_at - started_at; }
  // Absent with under MIN_CUTTING_FOR_RATE_S of cutting.
  std::optional<double> pct_per_cutting_hour() const;
  std::optional<double> full_charge_cutting_hours() const;
};

// Per cent of charge from pack millivolts and milliamps (the charge current while
// charging); absent for unreadable inputs or a voltage of 0 or less.
std::optional<double> true_charge_percent(std::optional<double> millivolts, std::optional<double> milliamps);
// Minutes until full at this charge current; 0 under 150 mA.
std::optional<double> minutes_to_full(std::optional<double> milliamps);
// The charger has cut off: at least FULL_TEST_V_PER_CELL per cell and under 250 mA.
bool is_full(std::optional<double> millivolts, std::optional<double> milliamps);

// Rows in time order, addressed by name; a column not selected reads as absent.
BatteryHistory build(const sqlite::Rows& rows, std::size_t max_points = DEFAULT_MAX_POINTS);
// One peak per completed charge whose first full row carries a gauge; oldest first.
std::vector<ChargePeak> charge_peaks(const sqlite::Rows& rows);
// {state, summary, detail}: "unknown", "capacity", "gauge" or "agree".
Json charge_verdict(const std::vector<ChargePeak>& peaks);
// {minutes, summary, detail} when the robot sits paused and not charging on the dock.
std::optional<Json> stranded_on_dock(const sqlite::Rows& rows);

// Runs on battery from rows in RUN_COLUMNS order, sorted by time.
std::vector<DischargeRun> discharge_runs(const sqlite::Rows& rows);
// {runs, measured, pctPerCuttingHour, fullChargeHours}: the rate pooled over useful runs.
Json runtime_summary(const std::vector<DischargeRun>& runs);

// The area id in force at a time, or absent.
using AreaAt = std::function<std::optional<std::int64_t>(double ts)>;
// (area id, rows of the run in it), in the order areas were first met.
using AreaCounts = std::vector<std::pair<std::int64_t, std::int64_t>>;
using AreaNames = std::map<std::int64_t, std::string>;
using AreaPlans = std::map<std::int64_t, std::vector<std::string>>;

AreaCounts run_areas(const DischargeRun& run, const sqlite::Rows& rows, const AreaAt& area_at);
// "Front lawn, Area 7 +2"; absent for no areas.
std::optional<std::string> label_areas(const AreaCounts& counts, const AreaNames& names, std::size_t how_many = 2);
// {areas: [{areaId, name, plans, pctPerCuttingHour, cuttingHours}], tooThin}.
Json cost_by_area(const std::vector<DischargeRun>& runs, const sqlite::Rows& rows, const AreaAt& area_at,
                  const AreaNames& names, const AreaPlans& plans);

}  // namespace corvale::battery
