#include "app/mapping/mapping_rows.h"

#include <cmath>
#include <optional>

#include "app/base/log.h"
#include "app/insight/hostsleep.h"

namespace corvale::mapping {
namespace {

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
  explicit Positions(const storage::Row& row) {
    for (std::size_t c = 0; c < COLUMN_COUNT; ++c) {
      const std::vector<std::string>& names = row.columns();
      std::size_t i = 0;
      while (i < names.size() && names[i] != MAP_COLUMNS[c]) ++i;
      if (i == names.size()) throw sqlite::ColumnError("no column named " + std::string(MAP_COLUMNS[c]));
      at_[c] = i;
    }
  }
  const storage::Value& get(const storage::Row& row, Column c) const { return row.values()[at_[c]]; }
  Real real(const storage::Row& row, Column c) const { return get(row, c).real(); }

 private:
  std::array<std::size_t, COLUMN_COUNT> at_{};
};

// The mean of whichever values are present, absent when none is.
Real mean_of(std::initializer_list<Real> values, bool absolute = false) {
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

Real on_cellular(const storage::Value& network) {
  if (network.is_null()) return std::nullopt;
  return network.text() == "4G" ? 100.0 : 0.0;
}

// The first present ultrasonic range strictly between 0 and 9999 is a detection; the
// sensors mostly report sentinels (9999, -3, 0), so the cell mean becomes the percentage
// of its samples in which something was near.
Real obstacle_near(Real lf, Real mt, Real rf) {
  bool any = false;
  for (const Real& range : {lf, mt, rf}) {
    if (!range) continue;
    any = true;
    if (*range > 0 && *range < 9999) return 100.0;
  }
  if (!any) return std::nullopt;
  return 0.0;
}

std::vector<Real> extras_of(const storage::Row& row, const Positions& p) {
  Real pitch = p.real(row, PITCH_DEG);
  Real roll = p.real(row, ROLL_DEG);
  Real blade =
      mean_of({p.real(row, BLADE_LEFT_CURRENT), p.real(row, BLADE_RIGHT_CURRENT), p.real(row, BLADE_MID_CURRENT)});
  Real baseline = p.real(row, ANTENNA_BASELINE);
  return {
      p.real(row, RTCM_AGE),
      p.real(row, ODOM_CONFIDENCE),
      p.real(row, HALOW_RSSI),
      on_cellular(p.get(row, ACTIVE_NETWORK)),
      p.real(row, GGA_HDOP),
      p.real(row, SV_MULTI_FREQ),
      p.real(row, SV_TRACKED),
      p.real(row, SV_TRACKING_MARGIN),
      p.real(row, HEADING_BASELINE_ERROR),
      p.real(row, GGA_ALTITUDE),
      blade ? Real(*blade / 1000.0) : std::nullopt,  // milliamps to amps
      pitch && roll ? Real(std::sqrt(*pitch * *pitch + *roll * *roll)) : std::nullopt,
      difference(p.real(row, WHEEL_LEFT_CURRENT), p.real(row, WHEEL_RIGHT_CURRENT)),
      baseline ? Real(std::abs(*baseline - ANTENNA_BASELINE_M)) : std::nullopt,
      mean_of({p.real(row, WHEEL_LEFT), p.real(row, WHEEL_RIGHT)}, true),
      obstacle_near(p.real(row, ULTRASONIC_LF), p.real(row, ULTRASONIC_MT), p.real(row, ULTRASONIC_RF)),
      p.real(row, BLADE_RIGHT_RPM),
      p.real(row, AMBIENT_TEMP),
  };
}

}  // namespace

const std::string& select_list() {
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
  if (rows.empty()) return out;
  Positions p(rows.front());
  out.samples.reserve(rows.size());
  out.path.reserve(rows.size());
  for (const storage::Row& row : rows) {
    Real lat = p.real(row, LATITUDE);
    Real lon = p.real(row, LONGITUDE);
    // A position that is not a number has no cell; it would fail the whole fold.
    if (!lat || !lon || !std::isfinite(*lat) || !std::isfinite(*lon)) continue;
    analysis::EastNorth en = analysis::gps_to_local_en(ref_lat, ref_lon, *lat, *lon);
    Real ts = p.real(row, TS);
    if (ts && !std::isfinite(*ts)) ts.reset();
    out.samples.emplace_back(en.east, en.north, p.get(row, RTK_STATUS).integer(), p.get(row, RTK_SAT_NUM).integer(), ts,
                             extras_of(row, p));
    out.path.push_back(en);
  }
  return out;
}

StrongCounts strong_counts(const storage::Rows& rows) {
  StrongCounts counts;
  if (rows.empty()) return counts;
  Positions p(rows.front());
  for (const storage::Row& row : rows) {
    Real confidence = p.real(row, ODOM_CONFIDENCE);
    if (!confidence) continue;
    ++counts.total;
    if (*confidence > 0.9) ++counts.strong;
  }
  return counts;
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
    outages.clear();
  }
  return outages;
}

}  // namespace corvale::mapping
