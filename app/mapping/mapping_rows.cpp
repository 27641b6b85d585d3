/*
 * Turns recorded sample rows into grid samples, path points and a tally of strong odometry
 * confidence. The work sits in templates (project, extras_of, count_strong) that read a row
 * through one of two adapters: Listed finds columns by name, Streamed trusts the select order.
 * Both therefore give the same values for the same data. ProjectedPage runs the templates row by
 * row and also tracks robots, frame pairs and the newest id; its owner clears it before the next
 * page.
 */
#include "app/mapping/mapping_rows.h"

#include <algorithm>
#include <cmath>
#include <optional>

#include "app/base/log.h"
#include "app/insight/hostsleep.h"

namespace corvale::mapping {
namespace {

// Each enumerator is the index of its name in MAP_COLUMNS, and Streamed uses it directly as the
// column number. The assertion below compares only the counts, so two swapped entries would
// compile and silently feed one measurement into another's place. Change both lists together.
enum Column : std::size_t {
  LATITUDE,
  LONGITUDE,
  RTK_STATUS,
  RTK_SAT_NUM,
  RTCM_AGE,
  ODOM_CONFIDENCE,
  GGA_HDOP,
  SV_MULTI_FREQ,
  SV_TRACKED,
  SV_TRACKING_MARGIN,
  HEADING_BASELINE_ERROR,
  GGA_ALTITUDE,
  BLADE_LEFT_CURRENT,
  BLADE_RIGHT_CURRENT,
  BLADE_MID_CURRENT,
  ULTRASONIC_LF,
  ULTRASONIC_MT,
  ULTRASONIC_RF,
  PITCH_DEG,
  ROLL_DEG,
  WHEEL_LEFT_CURRENT,
  WHEEL_RIGHT_CURRENT,
  ANTENNA_BASELINE,
  HALOW_RSSI,
  ACTIVE_NETWORK,
  WHEEL_LEFT,
  WHEEL_RIGHT,
  BLADE_RIGHT_RPM,
  AMBIENT_TEMP,
  X,
  Y,
  TS,
  COLUMN_COUNT
};
static_assert(COLUMN_COUNT == MAP_COLUMNS.size());

using Real = std::optional<double>;

// Where each of MAP_COLUMNS sits in the rows of one result (all rows share their columns).
class Positions {
 public:
  // The names are searched once per result and the positions reused for its other rows, so a
  // listed result may hold its columns in another order or carry extra ones. A missing column
  // throws here, before any row is projected.
  explicit Positions(const storage::Row& row) {
    for (std::size_t c = 0; c < COLUMN_COUNT; ++c) {
      const std::vector<std::string>& names = row.columns();
      std::size_t i = 0;
      while (i < names.size() && names[i] != MAP_COLUMNS[c]) ++i;
      if (i == names.size()) throw sqlite::ColumnError("no column named " + std::string(MAP_COLUMNS[c]));
      at_[c] = i;
    }
  }
  std::size_t operator[](Column c) const { return at_[c]; }

 private:
  std::array<std::size_t, COLUMN_COUNT> at_{};
};

// A listed row read through the positions of its result.
class Listed {
 public:
  Listed(const storage::Row& row, const Positions& at) : row_(row), at_(at) {}
  Real real(Column c) const { return get(c).real(); }
  std::optional<std::int64_t> integer(Column c) const { return get(c).integer(); }
  bool is_4g(Column c) const { return get(c).text() == "4G"; }
  bool is_null(Column c) const { return get(c).is_null(); }

 private:
  const storage::Value& get(Column c) const { return row_.values()[at_[c]]; }
  // Both adapters only borrow the row, so they must not outlive it.
  const storage::Row& row_;
  const Positions& at_;
};

// A streamed row of a statement that selects MAP_COLUMNS in order.
class Streamed {
 public:
  explicit Streamed(const storage::RowView& row) : row_(row) {}
  Real real(Column c) const { return row_.real(c); }
  std::optional<std::int64_t> integer(Column c) const { return row_.integer(c); }
  bool is_4g(Column c) const { return row_.text(c) == "4G"; }
  bool is_null(Column c) const { return row_.is_null(c); }

 private:
  const storage::RowView& row_;
};

// The mean of whichever values are present, absent when none is.
Real mean_of(std::initializer_list<Real> values, bool absolute = false) {
  // Absent values leave the divisor too: 1200 and 1800 with a third absent give 1500, not 1000.
  // With `absolute`, signs are dropped before summing, so wheels turning at -0.3 and 0.3 average
  // 0.3 instead of cancelling to 0.
  double sum = 0.0;
  int n = 0;
  for (const Real& v : values) {
    if (!v) continue;
    sum += absolute ? std::abs(*v) : *v;
    ++n;
  }
  if (n == 0) return std::nullopt;
  return sum / n;
}

Real difference(Real a, Real b) {
  if (!a || !b) return std::nullopt;
  return std::abs(*a - *b);
}

template <class R>
Real on_cellular(const R& row) {
  // An unknown network stays absent so that it does not count as "not cellular". The values 100
  // and 0 make a cell's mean a percentage: three samples of four on 4G give 75.
  if (row.is_null(ACTIVE_NETWORK)) return std::nullopt;
  return row.is_4g(ACTIVE_NETWORK) ? 100.0 : 0.0;
}

// The first present ultrasonic range strictly between 0 and 9999 is a detection; the
// sensors mostly report sentinels (9999, -3, 0), so the cell mean becomes the percentage
// of its samples in which something was near.
Real obstacle_near(Real lf, Real mt, Real rf) {
  // Tells "sensors reported, nothing near" (0) from "no sensor reported" (absent). Ranges of
  // absent, -3 and 9999 give 0; 9999 and 450 give 100.
  bool any = false;
  for (const Real& range : {lf, mt, rf}) {
    if (!range) continue;
    any = true;
    if (*range > 0 && *range < 9999) return 100.0;
  }
  if (!any) return std::nullopt;
  return 0.0;
}

// The values are matched to MAP_EXTRA_FIELDS by position alone, and nothing checks the order, so a
// field added or moved there must be added or moved here as well. Derived values stay absent when
// their inputs are: slope needs both angles (pitch 3 and roll 4 give 5), while blade load needs
// just one of the three currents.
template <class R>
std::vector<Real> extras_of(const R& p) {
  Real pitch = p.real(PITCH_DEG);
  Real roll = p.real(ROLL_DEG);
  Real blade = mean_of({p.real(BLADE_LEFT_CURRENT), p.real(BLADE_RIGHT_CURRENT), p.real(BLADE_MID_CURRENT)});
  Real baseline = p.real(ANTENNA_BASELINE);
  return {
      p.real(RTCM_AGE),
      p.real(ODOM_CONFIDENCE),
      p.real(HALOW_RSSI),
      on_cellular(p),
      p.real(GGA_HDOP),
      p.real(SV_MULTI_FREQ),
      p.real(SV_TRACKED),
      p.real(SV_TRACKING_MARGIN),
      p.real(HEADING_BASELINE_ERROR),
      p.real(GGA_ALTITUDE),
      blade ? Real(*blade / 1000.0) : std::nullopt,  // milliamps to amps
      pitch && roll ? Real(std::sqrt(*pitch * *pitch + *roll * *roll)) : std::nullopt,
      difference(p.real(WHEEL_LEFT_CURRENT), p.real(WHEEL_RIGHT_CURRENT)),
      baseline ? Real(std::abs(*baseline - ANTENNA_BASELINE_M)) : std::nullopt,
      mean_of({p.real(WHEEL_LEFT), p.real(WHEEL_RIGHT)}, true),
      obstacle_near(p.real(ULTRASONIC_LF), p.real(ULTRASONIC_MT), p.real(ULTRASONIC_RF)),
      p.real(BLADE_RIGHT_RPM),
      p.real(AMBIENT_TEMP),
  };
}

// One grid sample and path point for a row with a finite position; false for a row without.
template <class R>
bool project(const R& p, double ref_lat, double ref_lon, Projected& out) {
  Real lat = p.real(LATITUDE);
  Real lon = p.real(LONGITUDE);
  // A position that is not a number has no cell; it would fail the whole fold.
  if (!lat || !lon || !std::isfinite(*lat) || !std::isfinite(*lon)) return false;
  analysis::EastNorth en = analysis::gps_to_local_en(ref_lat, ref_lon, *lat, *lon);
  Real ts = p.real(TS);
  // A bad time costs the sample only its time; its position and measurements still count.
  if (ts && !std::isfinite(*ts)) ts.reset();
  // The sample and the path point are appended together, so index i means the same row in both
  // lists. ProjectedPage relies on the true result to append the matching robot.
  out.samples.emplace_back(en.east, en.north, p.integer(RTK_STATUS), p.integer(RTK_SAT_NUM), ts, extras_of(p));
  out.path.push_back(en);
  return true;
}

template <class R>
void count_strong(const R& p, StrongCounts& counts) {
  // Rows without a usable position are tallied too, since callers do not depend on project's
  // result here. A confidence of exactly 0.9 adds to the total but is not strong.
  Real confidence = p.real(ODOM_CONFIDENCE);
  if (!confidence) return;
  ++counts.total;
  if (*confidence > 0.9) ++counts.strong;
}

}  // namespace

const std::string& select_list() {
  // Built on first use and then shared; the language makes this initialisation safe across
  // threads.
  static const std::string list = [] {
    std::string text;
    for (std::string_view column : MAP_COLUMNS) {
      if (!text.empty()) text += ", ";
      text += column;
    }
    return text;
  }();
  return list;
}

std::vector<std::string> extra_fields() { return {MAP_EXTRA_FIELDS.begin(), MAP_EXTRA_FIELDS.end()}; }

Projected project_rows(const storage::Rows& rows, double ref_lat, double ref_lon) {
  Projected out;
  // front() below needs at least one row.
  if (rows.empty()) return out;
  Positions at(rows.front());
  out.samples.reserve(rows.size());
  out.path.reserve(rows.size());
  for (const storage::Row& row : rows) project(Listed(row, at), ref_lat, ref_lon, out);
  return out;
}

StrongCounts strong_counts(const storage::Rows& rows) {
  StrongCounts counts;
  if (rows.empty()) return counts;
  Positions at(rows.front());
  for (const storage::Row& row : rows) count_strong(Listed(row, at), counts);
  return counts;
}

ProjectedPage::ProjectedPage(analysis::LatLon ref, bool gather_pairs) : ref_(ref), gather_pairs_(gather_pairs) {}

std::uint32_t ProjectedPage::robot_index(const storage::RowView& row) {
  // The serial is the second column after MAP_COLUMNS, index 33; a narrower row or a null serial
  // gives the empty string.
  std::string_view serial = row.size() > COLUMN_COUNT + 1 ? row.text(COLUMN_COUNT + 1).value_or("") : "";
  // Consecutive rows often share a robot, so the last point's serial is tried before the search.
  // This runs before the new point's index is appended, so back() is still the previous point.
  if (!point_robots_.empty() && robots_[point_robots_.back()] == serial) return point_robots_.back();
  for (std::size_t i = 0; i < robots_.size(); ++i) {
    if (robots_[i] == serial) return static_cast<std::uint32_t>(i);
  }
  robots_.emplace_back(serial);
  return static_cast<std::uint32_t>(robots_.size() - 1);
}

void ProjectedPage::add(const storage::RowView& row) {
  Streamed p(row);
  // Must precede the increment. The first row sets this even when it has no position, and leaves
  // it absent when its time is null.
  if (rows == 0) first_ts = p.real(TS);
  ++rows;
  newest_id = std::max(newest_id, row.integer_or(COLUMN_COUNT, 0));
  // Only rows that gave a path point get an entry, which keeps point_robots_ parallel to
  // projected.path.
  if (project(p, ref_.lat, ref_.lon, projected)) point_robots_.push_back(robot_index(row));
  count_strong(p, strong);
  if (!gather_pairs_) return;
  Real x = p.real(X);
  Real y = p.real(Y);
  Real lat = p.real(LATITUDE);
  Real lon = p.real(LONGITUDE);
  if (!x || !y || !lat || !lon) return;
  analysis::EastNorth en = analysis::gps_to_local_en(ref_.lat, ref_.lon, *lat, *lon);
  pairs.push_back(analysis::FramePair{x, y, en.east, en.north});
}

void ProjectedPage::clear(bool gather_pairs) {
  projected.samples.clear();
  projected.path.clear();
  // These two go together, because the indices in point_robots_ point into robots_. The reference
  // position is kept, so later pages land in the same local frame.
  point_robots_.clear();
  robots_.clear();
  strong = StrongCounts{};
  pairs.clear();
  first_ts.reset();
  rows = 0;
  newest_id = 0;
  gather_pairs_ = gather_pairs;
}

std::vector<analysis::Outage> outages_from(storage::RecordStore& store) {
  std::vector<analysis::Outage> outages;
  try {
    std::vector<std::string> kinds(hostsleep::LOST_TIME.begin(), hostsleep::LOST_TIME.end());
    for (const storage::Row& row : store.sleep_gaps(std::nullopt, std::nullopt, kinds)) {
      outages.push_back(analysis::Outage{row["started_at"].real_or(0.0), row["ended_at"].real_or(0.0)});
    }
  } catch (const std::exception& error) {
    // A recording made before the gap table existed, or any other read failure.
    log::get("mapping")->debug("no sleep gaps read: {}", error.what());
    // Gaps gathered before the failure are discarded, so callers get the full list or none of it.
    outages.clear();
  }
  return outages;
}

}  // namespace corvale::mapping
