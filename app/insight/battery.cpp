/*
 * Turns recorded rows into statements about the battery. One group finds its columns by name:
 * build makes the history, charge_peaks compares the gauge with a charge worked out from voltage
 * and current for charge_verdict to judge, and stranded_on_dock looks for a paused job that is not
 * charging. The other group starts with discharge_runs, whose runs feed runtime_summary and
 * cost_by_area; it reads columns by position, with time, gauge and charging state at 0 to 2, the
 * coordinates at 3 and 4 and the blade speeds at 5 to 7. Functions that walk rows rely on
 * ascending time.
 */
#include "app/insight/battery.h"

#include <algorithm>
#include <cmath>
#include <iterator>

#include "app/base/num_text.h"
#include "app/insight/row_columns.h"

namespace corvale::battery {
namespace {

using row_columns::Column;
using Table = std::vector<std::pair<double, double>>;

// Resting volts per cell to per cent, high to low.
const Table& resting_curve() {
  static const Table table = {{4.2, 100}, {4.15, 95}, {4.1, 90},  {4.05, 83}, {4.0, 76},
                              {3.95, 68}, {3.9, 60},  {3.85, 52}, {3.8, 44},  {3.75, 35},
                              {3.7, 27},  {3.65, 19}, {3.6, 12},  {3.55, 7},  {3.5, 3}};
  return table;
}

// Charge milliamps to minutes until full, high to low.
const Table& time_to_full() {
  // The minutes grow with the current, because the charging current tapers off as a pack nears
  // full.
  static const Table table = {{1500, 110}, {1350, 100}, {1200, 75}, {1050, 60}, {900, 50},
                              {750, 40},   {600, 32},   {450, 24},  {300, 16},  {150, 8}};
  return table;
}

// Interpolates in a straight line between neighbours; x beyond either end takes that end's value.
// The table must not be empty and its x must fall strictly, or the division below could be by
// zero. For 3.92 in the resting curve the neighbours are 3.95 and 3.9, giving 60 + 0.02 / 0.05 * 8
// = 63.2.
double look_up(const Table& table, double x) {
  if (x >= table.front().first) return table.front().second;
  if (x <= table.back().first) return table.back().second;
  for (std::size_t i = 1; i < table.size(); ++i) {
    const auto& [hi_x, hi_y] = table[i - 1];
    const auto& [lo_x, lo_y] = table[i];
    if (x >= lo_x) return lo_y + (x - lo_x) / (hi_x - lo_x) * (hi_y - lo_y);
  }
  // Only a NaN gets this far, since it fails each comparison above; the callers rule it out with
  // finite.
  return table.back().second;
}

bool finite(std::optional<double> x) { return x && std::isfinite(*x); }

std::int64_t whole(double x) { return static_cast<std::int64_t>(num_text::round_half_even(x, 0)); }
double one_decimal(double x) { return num_text::round_half_even(x, 1); }

bool is_charging(const sqlite::Value& state) { return state.integer() == CHARGING_STATE; }

// Takes its own copy because it sorts. There must be at least one value, as n / 2 - 1 would wrap
// round for none.
double median_of(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2.0;
}

// ---- build, step by step ----

std::vector<SeriesPoint> thin_series(std::vector<SeriesPoint> points, std::size_t max_points) {
  // A limit of 0 means no thinning, which also keeps the division below away from zero.
  if (points.size() <= max_points || max_points == 0) return points;
  std::vector<SeriesPoint> kept;
  kept.reserve(max_points + 1);
  // A fractional step spreads the picks evenly. Ten points with a limit of 4 give a step of 2.5
  // and the indexes 0, 2, 5 and 7.
  const double step = static_cast<double>(points.size()) / static_cast<double>(max_points);
  std::size_t last = 0;
  for (std::size_t i = 0; i < max_points; ++i) {
    last = static_cast<std::size_t>(std::floor(static_cast<double>(i) * step));
    kept.push_back(points[last]);
  }
  // The newest point is kept in any case, so the result can be one longer than max_points: in the
  // example above, index 9 is added as a fifth point.
  if (last != points.size() - 1) kept.push_back(points.back());
  return kept;
}

// Expects each column's readings in time order, as the last one becomes now_c. A column without
// readings is left out, but the others keep their own numbers: the third column is still cell 3
// when the second is empty.
void set_cells(BatteryHistory& history, const std::array<std::vector<double>, CELL_COLUMNS.size()>& readings) {
  for (std::size_t i = 0; i < readings.size(); ++i) {
    const auto& values = readings[i];
    if (values.empty()) continue;
    CellStats cell;
    cell.index = static_cast<int>(i) + 1;
    cell.now_c = values.back();
    double sum = 0.0;
    // Starts from a real reading and not from 0, so a pack that stayed below freezing gets its
    // true maximum.
    cell.max_c = values.front();
    for (double v : values) {
      sum += v;
      cell.max_c = std::max(cell.max_c, v);
    }
    cell.mean_c = sum / static_cast<double>(values.size());
    cell.samples = static_cast<std::int64_t>(values.size());
    history.cells.push_back(cell);
  }
  if (!history.has_cell_data()) return;
  std::vector<double> means;
  // Points into history.cells, which must not grow while this pointer is in use.
  const CellStats* hottest = &history.cells.front();
  double coolest = hottest->mean_c;
  std::int64_t fewest = hottest->samples;
  for (const CellStats& cell : history.cells) {
    means.push_back(cell.mean_c);
    if (cell.mean_c > hottest->mean_c) hottest = &cell;
    coolest = std::min(coolest, cell.mean_c);
    fewest = std::min(fewest, cell.samples);
  }
  history.spread_c = hottest->mean_c - coolest;
  history.hottest = *hottest;
  // The median keeps one hot cell from raising the value it is measured against. Means of 20, 21,
  // 22 and 30 have a median of 21.5, so delta is 8.5, while spread_c is 10.
  const double delta = hottest->mean_c - median_of(means);
  // The cell with the fewest readings decides whether the comparison counts. With too few, even a
  // wide gap gives only the note about missing readings; with enough and a small gap, no warning
  // is set.
  if (delta >= CELL_WARN_DELTA_C && fewest >= CELL_READINGS_FLOOR) {
    history.warning = "Cell " + std::to_string(hottest->index) + " averages " + num_text::fixed(delta, 1) +
                      " °C above the rest of the pack. Some spread is normal, especially while the robot is "
                      "working. If a gap like this holds even at rest, it can be an early sign of that cell "
                      "weakening, worth watching over the next few sessions rather than acting on today.";
  } else if (fewest < CELL_READINGS_FLOOR) {
    history.warning = "Only " + std::to_string(fewest) +
                      " readings per cell so far. Temperatures arrive with the periodic snapshot, so this fills "
                      "in over hours, not minutes.";
  }
}

// ---- discharge runs ----

double ground_distance(const sqlite::Row& a, const sqlite::Row& b) {
  // Treats the ground as flat, which suits the short steps between neighbouring samples. A degree
  // of longitude shrinks with the cosine of the latitude, to half at 60 degrees. If a coordinate
  // is missing the distance is 0, so the step does not count as movement.
  const auto lat1 = a[3].real(), lon1 = a[4].real(), lat2 = b[3].real(), lon2 = b[4].real();
  if (!lat1 || !lon1 || !lat2 || !lon2) return 0.0;
  const double north = (*lat2 - *lat1) * METRES_PER_DEGREE;
  const double east = (*lon2 - *lon1) * METRES_PER_DEGREE * std::cos(*lat1 * M_PI / 180.0);
  return std::hypot(east, north);
}

// One blade above the limit is enough for a row to count as cutting. A missing speed counts as 0.
double fastest_blade(const sqlite::Row& row) {
  double fastest = 0.0;
  for (std::size_t i = 5; i < 8; ++i) fastest = std::max(fastest, row[i].real().value_or(0.0));
  return fastest;
}

}  // namespace

Json ChargePeak::to_json() const {
  return Json{{"at", at},
              {"gauge", gauge},
              {"ours", ours},
              {"shortfall", shortfall},
              {"temp", temp ? Json(*temp) : Json(nullptr)}};
}

// Too little cutting time gives no rate, since a small divisor would blow up small gauge steps.
// Above that minimum, 12 per cent used over 5400 s gives 12 / 1.5 = 8 per hour.
std::optional<double> DischargeRun::pct_per_cutting_hour() const {
  if (cutting_s < MIN_CUTTING_FOR_RATE_S) return std::nullopt;
  return used_pct() / (cutting_s / 3600.0);
}

std::optional<double> DischargeRun::full_charge_cutting_hours() const {
  std::optional<double> rate = pct_per_cutting_hour();
  // A run that used nothing has a rate of 0 and would otherwise come out as infinite hours. A rate
  // of 8 gives 12.5 hours.
  if (!rate || *rate == 0.0) return std::nullopt;
  return 100.0 / *rate;
}

std::optional<double> true_charge_percent(std::optional<double> millivolts, std::optional<double> milliamps) {
  if (!finite(millivolts) || !finite(milliamps) || *millivolts <= 0.0) return std::nullopt;
  const double volts = *millivolts / 1000.0;
  const double amps = *milliamps / 1000.0;
  // Takes the voltage caused by the current flowing through the pack's resistance off the measured
  // one, because the curve holds resting volts. The sign matters: a positive current lowers the
  // estimate and a negative one raises it.
  const double resting = (volts - amps * PACK_RESISTANCE_OHM) / PACK_CELLS;
  // look_up stops at the ends of the curve, so the lowest result is 3, not 0.
  return std::clamp(look_up(resting_curve(), resting), 0.0, 100.0);
}

std::optional<double> minutes_to_full(std::optional<double> milliamps) {
  if (!finite(milliamps)) return std::nullopt;
  // Without this test look_up would hold the last row's 8 minutes for any smaller current. So 150
  // mA gives 8 and 149 mA gives 0.
  if (*milliamps < time_to_full().back().first) return 0.0;
  return look_up(time_to_full(), *milliamps);
}

// Both tests are needed: the cell voltage can already be high while a strong charging current is
// still flowing.
bool is_full(std::optional<double> millivolts, std::optional<double> milliamps) {
  if (!finite(millivolts) || !finite(milliamps)) return false;
  return *millivolts / 1000.0 / PACK_CELLS >= FULL_TEST_V_PER_CELL && *milliamps < FULL_CURRENT_MA;
}

// Gathers everything in one pass, then derives the current state, the thinned series and the cell
// figures from what was collected.
BatteryHistory build(const sqlite::Rows& rows, std::size_t max_points) {
  BatteryHistory history;
  const Column ts(rows, "ts"), gauge(rows, "battery_capacity"), state(rows, "recharge_state");
  const Column voltage(rows, "battery_voltage"), current(rows, "battery_current"),
      charge_current(rows, "charge_current"), health(rows, "battery_health");
  std::array<Column, CELL_COLUMNS.size()> cell_columns;
  for (std::size_t i = 0; i < CELL_COLUMNS.size(); ++i) cell_columns[i] = Column(rows, CELL_COLUMNS[i]);

  std::vector<SeriesPoint> usable;
  std::array<std::vector<double>, CELL_COLUMNS.size()> readings;
  bool previous_charging = false;
  for (const sqlite::Row& row : rows) {
    double temp_sum = 0.0;
    int temps = 0;
    // Runs before the check for time and gauge, so a row that lacks those still adds its
    // temperatures to the cell figures.
    for (std::size_t i = 0; i < cell_columns.size(); ++i) {
      if (std::optional<double> t = cell_columns[i].real(row)) {
        readings[i].push_back(*t);
        temp_sum += *t;
        ++temps;
      }
    }
    // Each of these keeps the last value present, so a null in the newest row does not wipe out an
    // older reading.
    if (auto v = voltage.real(row)) history.voltage = v;
    if (auto v = current.real(row)) history.current = v;
    if (auto v = charge_current.real(row)) history.charge_current = v;
    if (auto v = health.real(row)) history.health = v;
    const std::optional<double> at = ts.real(row);
    const std::optional<double> capacity = gauge.real(row);
    if (!at || !capacity) continue;
    const bool charging = is_charging(state(row));
    // Counts changes from not charging to charging. The first usable row never counts, since its
    // charge may have begun earlier: off, on, on, off, on gives 2.
    if (charging && !usable.empty() && !previous_charging) ++history.cycles;
    previous_charging = charging;
    usable.push_back({*at, *capacity, charging, temps > 0 ? std::optional(temp_sum / temps) : std::nullopt});
  }
  // Without a single row holding both time and gauge the result is wholly empty, even if voltages
  // or temperatures were found.
  if (usable.empty()) return BatteryHistory{};
  // These two have to be read before usable is moved away below.
  history.capacity_now = usable.back().capacity;
  history.charging = usable.back().charging;
  history.series = thin_series(std::move(usable), max_points);
  set_cells(history, readings);
  return history;
}

// Gives at most one peak per charge, taken at the first row that passes is_full. A charge that
// never gets there, or whose full row has no gauge, leaves no peak.
std::vector<ChargePeak> charge_peaks(const sqlite::Rows& rows) {
  const Column ts(rows, "ts"), state(rows, "recharge_state"), voltage(rows, "battery_voltage"),
      current(rows, "battery_current"), gauge(rows, "battery_capacity"), ambient(rows, "ambient_temp");
  std::vector<ChargePeak> peaks;
  // The open cycle's first full row, found while the cycle is being walked.
  bool in_cycle = false;
  // Points into rows, which stays unchanged throughout the walk.
  const sqlite::Row* full_row = nullptr;
  auto evaluate = [&] {
    if (!in_cycle || full_row == nullptr) return;
    const std::optional<double> ours = true_charge_percent(voltage.real(*full_row), current.real(*full_row));
    const std::optional<double> reported = gauge.real(*full_row);
    if (!ours || !reported) return;
    ChargePeak peak;
    peak.at = ts.real(*full_row).value_or(0.0);
    peak.gauge = whole(*reported);
    peak.ours = whole(*ours);
    // Rounds the difference itself, so it can differ by one from ours minus gauge: 97.6 against
    // 90.4 shows as 98 and 90 but has a shortfall of 7.
    peak.shortfall = whole(*ours - *reported);
    peak.temp = ambient.real(*full_row);
    peaks.push_back(peak);
  };
  std::optional<bool> previous;
  for (const sqlite::Row& row : rows) {
    const bool charging = is_charging(state(row));
    // On the first row previous is unset, which does not equal false, so a charge already under
    // way when the rows begin opens no cycle.
    if (charging && previous == false) {
      evaluate();
      in_cycle = true;
      full_row = nullptr;
    }
    if (charging && in_cycle && full_row == nullptr) {
      const auto v = voltage.real(row), c = current.real(row);
      if (v && c && is_full(v, c)) full_row = &row;
    }
    previous = charging;
  }
  // The last cycle has no later one to trigger its evaluation.
  evaluate();
  return peaks;
}

Json charge_verdict(const std::vector<ChargePeak>& peaks) {
  // The comparison keeps the unsigned subtraction from wrapping when there are few peaks.
  const std::size_t from = peaks.size() > RECENT_PEAKS ? peaks.size() - RECENT_PEAKS : 0;
  const std::vector<ChargePeak> recent(peaks.begin() + static_cast<std::ptrdiff_t>(from), peaks.end());
  // One charge alone proves no trend. This return also guarantees that front below has an element.
  if (recent.size() < 2) return Json{{"state", "unknown"}, {"summary", ""}, {"detail", ""}};
  const ChargePeak* worst = &recent.front();
  std::int64_t lowest = recent.front().ours;
  for (const ChargePeak& peak : recent) {
    if (peak.shortfall > worst->shortfall) worst = &peak;
    lowest = std::min(lowest, peak.ours);
  }
  // The best is sought among all peaks, not just the recent ones, so a slow decline is measured
  // against the pack's earlier level.
  std::int64_t best = peaks.front().ours;
  for (const ChargePeak& peak : peaks) best = std::max(best, peak.ours);
  // Tested before the gauge, so when both limits are passed the loss of capacity is what gets
  // reported.
  if (best - lowest >= PEAK_LOSS) {
    return Json{{"state", "capacity"},
                {"summary", "The pack itself is reaching " + std::to_string(lowest) + "% where it used to reach " +
                                std::to_string(best) + "%."},
                {"detail",
                 "Both readings have fallen together, so this is the battery holding less rather than the gauge "
                 "misreading it. Cold weather can do this temporarily; if it does not come back as temperatures "
                 "rise, it is wear."}};
  }
  if (worst->shortfall >= PEAK_DISAGREEMENT) {
    return Json{{"state", "gauge"},
                {"summary", "Your battery is reaching full. The robot reported " + std::to_string(worst->gauge) +
                                "% at the moment it actually was."},
                {"detail",
                 "Nothing is wrong with the pack: the charger had cut off and the current had stopped, which is "
                 "what full means. It is the reported percentage that is behind. Disconnecting the battery resets "
                 "that reading, which is why doing so appears to fix it."}};
  }
  return Json{
      {"state", "agree"},
      {"summary", "Your battery is reaching full, and the robot agrees."},
      {"detail", "Both readings match on recent charges, so the percentage you see is the percentage you have."}};
}

// Walks back from the newest row for as long as the job is paused and the robot is not charging;
// since ends up at the earliest row of that unbroken stretch.
std::optional<Json> stranded_on_dock(const sqlite::Rows& rows) {
  const Column ts(rows, "ts"), state(rows, "recharge_state"), paused(rows, "planning_paused");
  std::optional<double> now, since;
  for (auto it = rows.rbegin(); it != rows.rend(); ++it) {
    const std::optional<double> at = ts.real(*it);
    const sqlite::Value& recharge = state(*it);
    // A row without a time or a charging state neither breaks the stretch nor extends it.
    if (!at || recharge.is_null()) continue;
    if (!now) now = at;
    const std::optional<double> pause = paused.real(*it);
    // If this already stops at the newest usable row, since stays unset and nothing is reported.
    if (is_charging(recharge) || !pause || *pause == 0.0) break;
    since = at;
  }
  if (!since || *now - *since < STRANDED_AFTER_S) return std::nullopt;
  const std::int64_t minutes = whole((*now - *since) / 60.0);
  return Json{
      {"minutes", minutes},
      {"summary", "On the dock for " + std::to_string(minutes) + " minutes with a job still open, and not charging."},
      {"detail",
       "A paused job stops the charger engaging. Ending the job in the Yarbo app clears it; charging then "
       "starts on its own or with one more press."}};
}

// A run ends at a charging row or at a silence longer than RUN_BREAK_S, and close keeps it only if
// it drained at least MIN_DRAIN_PCT.
std::vector<DischargeRun> discharge_runs(const sqlite::Rows& rows) {
  std::vector<DischargeRun> runs;
  std::optional<DischargeRun> current;
  const sqlite::Row* previous = nullptr;
  auto close = [&] {
    if (current && current->used_pct() >= MIN_DRAIN_PCT) runs.push_back(*current);
    current.reset();
  };
  for (const sqlite::Row& row : rows) {
    // The columns are read by position, so a short row is passed over before any index is used.
    if (row.size() < RUN_COLUMNS.size()) continue;
    const std::optional<double> at = row[0].real();
    const std::optional<double> pct = row[1].real();
    if (!at || !pct) continue;
    if (is_charging(row[2])) {
      close();
      previous = nullptr;
      continue;
    }
    if (!current || *at - current->ended_at > RUN_BREAK_S) {
      close();
      current = DischargeRun{*at, *at, *pct, *pct, 0.0, 0.0};
      // The first row of a run has no predecessor within it, so the time before the run is
      // credited to nothing.
      previous = nullptr;
    }
    if (previous != nullptr) {
      const double gap = *at - (*previous)[0].real().value_or(*at);
      // The whole gap is credited by the later row's blade speed and by the distance between both
      // rows. A longer hole is credited to neither, since nothing shows what happened in it; rows
      // with equal times add nothing.
      if (gap > 0.0 && gap <= MAX_SAMPLE_GAP_S) {
        if (fastest_blade(row) > CUTTING_RPM) current->cutting_s += gap;
        if (ground_distance(*previous, row) > MOVED_M) current->moving_s += gap;
      }
    }
    current->ended_at = *at;
    current->end_pct = *pct;
    previous = &row;
  }
  close();
  return runs;
}

// Pools drain and time instead of averaging the rates, so longer runs weigh more. Runs of 10 per
// cent in 1 hour and 30 per cent in 2 give 40 / 3 = 13.3 per hour, not 12.5, and 7.5 hours for a
// full charge. The runs count includes those too short to be measured.
Json runtime_summary(const std::vector<DischargeRun>& runs) {
  double used = 0.0, cutting_s = 0.0;
  std::int64_t measured = 0;
  for (const DischargeRun& run : runs) {
    if (run.cutting_s < MIN_CUTTING_FOR_RATE_S || run.used_pct() < MIN_DRAIN_PCT) continue;
    used += run.used_pct();
    cutting_s += run.cutting_s;
    ++measured;
  }
  Json summary{{"runs", static_cast<std::int64_t>(runs.size())}, {"measured", measured}};
  const double rate = measured > 0 ? used / (cutting_s / 3600.0) : 0.0;
  summary["pctPerCuttingHour"] = rate != 0.0 ? Json(one_decimal(rate)) : Json(nullptr);
  summary["fullChargeHours"] = rate != 0.0 ? Json(one_decimal(100.0 / rate)) : Json(nullptr);
  return summary;
}

AreaCounts run_areas(const DischargeRun& run, const sqlite::Rows& rows, const AreaAt& area_at) {
  AreaCounts counts;
  // Rows come sorted by time (rows without one sort first), so the run's first row is found
  // by halving rather than by a walk from the start of the window.
  auto first = std::partition_point(rows.begin(), rows.end(), [&](const sqlite::Row& row) {
    std::optional<double> at = row.size() > 0 ? row[0].real() : std::nullopt;
    return !at || *at < run.started_at;
  });
  for (auto it = first; it != rows.end(); ++it) {
    const std::optional<double> at = (*it)[0].real();
    if (!at) continue;
    if (*at > run.ended_at) break;
    const std::optional<std::int64_t> area = area_at(*at);
    // An area of -1 is treated like no area, so such rows take no share of the run.
    if (!area || *area == -1) continue;
    // A linear search keeps the areas in the order they were first seen.
    auto found = std::find_if(counts.begin(), counts.end(), [&](const auto& c) { return c.first == *area; });
    if (found == counts.end()) {
      counts.emplace_back(*area, 1);
    } else {
      ++found->second;
    }
  }
  return counts;
}

std::optional<std::string> label_areas(const AreaCounts& counts, const AreaNames& names, std::size_t how_many) {
  if (counts.empty()) return std::nullopt;
  AreaCounts ordered = counts;
  std::sort(ordered.begin(), ordered.end(), [](const auto& a, const auto& b) {
    if (a.second != b.second) return a.second > b.second;
    // Equal counts are ordered by the id as text, so 10 comes before 9. It gives a fixed order,
    // which std::sort alone does not promise for equals.
    return std::to_string(a.first) < std::to_string(b.first);
  });
  std::string text;
  const std::size_t named = std::min(how_many, ordered.size());
  for (std::size_t i = 0; i < named; ++i) {
    if (i > 0) text += ", ";
    auto name = names.find(ordered[i].first);
    text += name != names.end() ? name->second : "Area " + std::to_string(ordered[i].first);
  }
  // With how_many at 2 and five areas, the two with the most rows are named and " +3" follows.
  if (ordered.size() > named) text += " +" + std::to_string(ordered.size() - named);
  return text;
}

Json cost_by_area(const std::vector<DischargeRun>& runs, const sqlite::Rows& rows, const AreaAt& area_at,
                  const AreaNames& names, const AreaPlans& plans) {
  struct Cost {
    std::int64_t area = 0;
    double used = 0.0;
    double hours = 0.0;
  };
  std::vector<Cost> costs;  // in the order areas were first attributed
  for (const DischargeRun& run : runs) {
    // Runs with too little cutting for a rate are left out altogether.
    if (!run.pct_per_cutting_hour()) continue;
    const AreaCounts counts = run_areas(run, rows, area_at);
    std::int64_t total = 0;
    for (const auto& [area, n] : counts) total += n;
    if (total == 0) continue;
    // Splits drain and cutting time by each area's share of rows, not of seconds. A run of 20 per
    // cent over 2 hours with 30 and 10 rows gives 15 per cent and 1.5 hours to one area, 5 per
    // cent and 0.5 hours to the other. Both get the same rate from that run, so areas differ only
    // through runs with different mixes.
    for (const auto& [area, n] : counts) {
      const double share = static_cast<double>(n) / static_cast<double>(total);
      auto found = std::find_if(costs.begin(), costs.end(), [&](const Cost& c) { return c.area == area; });
      // Inserting may move the vector's storage, so the iterator is taken afresh from insert.
      if (found == costs.end()) found = costs.insert(costs.end(), Cost{area});
      found->used += run.used_pct() * share;
      found->hours += run.cutting_s / 3600.0 * share;
    }
  }
  std::int64_t too_thin = 0;
  std::vector<std::pair<double, Json>> listed;
  for (const Cost& cost : costs) {
    // Areas with too little cutting time are only counted, as their rate would rest on too few
    // readings.
    if (cost.hours < MIN_AREA_CUTTING_HOURS) {
      ++too_thin;
      continue;
    }
    std::vector<std::string> plan_names;
    if (auto p = plans.find(cost.area); p != plans.end()) plan_names = p->second;
    std::sort(plan_names.begin(), plan_names.end());
    auto name = names.find(cost.area);
    const double rate = one_decimal(cost.used / cost.hours);
    listed.emplace_back(rate, Json{{"areaId", cost.area},
                                   {"name", name != names.end() ? Json(name->second) : Json(nullptr)},
                                   {"plans", plan_names},
                                   {"pctPerCuttingHour", rate},
                                   {"cuttingHours", one_decimal(cost.hours)}});
  }
  // Dearest areas come first. The comparison uses the rounded rate, and the stable sort leaves
  // equal ones in the order they were first attributed.
  std::stable_sort(listed.begin(), listed.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  Json areas = Json::array();
  for (auto& [rate, area] : listed) areas.push_back(std::move(area));
  return Json{{"areas", std::move(areas)}, {"tooThin", too_thin}};
}

}  // namespace corvale::battery
