/*
 * Picks out the abnormal readings around one moment, ranks them and sums them up in a sentence.
 * findings() wraps the rows in a Window, then three passes read it in turn and append to one
 * shared list: flags, ranges, changes. Each pass weighs in its own band, 100 for a flag, above 50
 * up to 70 for a range, 13 to 20 for a change, so sorting by weight keeps the kinds apart. After
 * the sort only the first finding of each label stays. summary() relies on that order when it
 * chooses names.
 */
#include "app/insight/moment.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <string_view>

#include "app/base/ascii_text.h"
#include "app/base/num_text.h"
#include "app/insight/row_columns.h"

namespace corvale::moment {
namespace {

struct Field {
  std::string_view column;
  std::string_view label;
};

constexpr std::array<Field, 13> FLAGS = {{
    {"error_code", "Error code"},
    {"abnormal_error_code", "Fault code"},
    {"abnormal_ctrl_error", "Controller fault"},
    {"charge_error", "Charging fault"},
    {"battery_temp_err", "Battery temperature fault"},
    {"power_fault_state", "Power fault"},
    {"push_pod_fault", "Push pod fault"},
    {"left_wheel_fault", "Left wheel fault"},
    {"right_wheel_fault", "Right wheel fault"},
    {"blade_mid_err", "Blade fault"},
    {"stuck", "Stuck"},
    {"obstacle", "An obstacle"},
    {"stop_button_state", "Stop button pressed"},
}};

struct RangeField {
  std::string_view column;
  std::string_view label;
  bool below;  // bad when below the limit, else when above it
  double limit;
  std::string_view sentence;
};

// Limits are strict: a battery at exactly 10 is in range, 9.9 is not. Rows that share a label
// compete, and findings() keeps the heavier one.
constexpr std::array<RangeField, 6> RANGES = {{
    {"rtk_status", "Satellite fix", true, 4, "not a fixed RTK solution"},
    {"gga_quality", "Satellite fix", true, 4, "not a fixed solution"},
    {"pos_devia_dis", "Position deviation", false, 0.5, "position disagreed with itself"},
    {"rtcm_age", "Correction age", false, 30.0, "corrections were going stale"},
    {"gga_correction_age", "Correction age", false, 30.0, "corrections were going stale"},
    {"battery_capacity", "Battery", true, 10.0, "nearly flat"},
}};

constexpr std::array<Field, 14> CHANGES = {{
    {"odom_confidence", "Odometry confidence"},
    {"heading_trustworthy", "Heading trust"},
    {"gga_sats", "Satellites used"},
    {"rtcm_lost_rate", "Corrections lost"},
    {"heading_stddev", "Heading spread"},
    {"gga_hdop", "Position dilution"},
    {"wheel_left_amps", "Left wheel current"},
    {"wheel_right_amps", "Right wheel current"},
    {"wheel_left_current", "Left wheel current"},
    {"wheel_right_current", "Right wheel current"},
    {"pitch_deg", "Pitch"},
    {"roll_deg", "Roll"},
    {"cpu_usage", "Processor load"},
    {"ambient_temp", "Temperature"},
}};

// One timed reading of a field inside the window.
struct Timed {
  double at;
  double value;
};

// Holds a reference to the rows, pointers into them and the column set pointer, so all of these
// must outlive the window and stay unchanged. Field values are read on demand.
class Window {
 public:
  Window(const sqlite::Rows& rows, double at, const std::set<std::string>* columns)
      : rows_(rows), at_(at), columns_(columns), ts_(rows, "ts") {
    for (const sqlite::Row& row : rows) {
      std::optional<double> t = reading(ts_(row));
      // Both ends are inclusive: for a moment at 1000, times from 880 to 1030 are taken. Rows
      // without a finite ts are left out, and the rest stay in input order, which the passes below
      // need to be time order.
      if (t && *t >= at - BEFORE_S && *t <= at + AFTER_S) inside_.push_back({&row, *t});
    }
  }
  bool empty() const { return inside_.empty(); }
  bool examined(std::string_view column) const {
    return columns_ == nullptr || columns_->contains(std::string(column));
  }
  // The field's readings in the window, in time order.
  std::vector<Timed> readings(std::string_view column) const {
    std::vector<Timed> found;
    const row_columns::Column values(rows_, column);
    if (!values.selected()) return found;
    for (const auto& [row, t] : inside_) {
      if (std::optional<double> v = reading(values(*row))) found.push_back({t, *v});
    }
    return found;
  }
  double at() const { return at_; }

 private:
  struct Inside {
    const sqlite::Row* row;
    double ts;
  };
  const sqlite::Rows& rows_;
  const double at_;
  const std::set<std::string>* columns_;
  const row_columns::Column ts_;
  std::vector<Inside> inside_;
};

std::string plain_value(double x) {
  // The 1e15 bound keeps the cast inside the range of long long.
  if (x == std::floor(x) && std::fabs(x) < 1e15) return std::to_string(static_cast<long long>(x));
  return num_text::real_to_text(x);
}

// Stops at the first non-zero reading of a column, so `at` is when the flag first showed inside
// the window; later codes in the same column are not listed.
void flag_findings(const Window& window, std::vector<Finding>& out) {
  for (const Field& field : FLAGS) {
    if (!window.examined(field.column)) continue;
    for (const Timed& r : window.readings(field.column)) {
      if (r.value == 0.0) continue;
      out.push_back({std::string(field.column), std::string(field.label), "reported",
                     std::string(field.label) + " " + plain_value(r.value), r.value, r.at, 100.0});
      break;
    }
  }
}

void range_findings(const Window& window, std::vector<Finding>& out) {
  for (const RangeField& field : RANGES) {
    if (!window.examined(field.column)) continue;
    std::optional<Timed> worst;
    for (const Timed& r : window.readings(field.column)) {
      const bool beyond = field.below ? r.value < field.limit : r.value > field.limit;
      if (!beyond) continue;
      // The strict comparison keeps the earliest of equally bad readings.
      if (!worst || (field.below ? r.value < worst->value : r.value > worst->value)) worst = r;
    }
    if (!worst) continue;
    const double scale = field.limit == 0.0 ? 1.0 : std::fabs(field.limit);
    // The excess is a share of the limit, capped at one. A battery at 4 against 10 gives 0.6, so
    // 50 + 12 = 62; a correction age of 90 against 30 gives 2, is cut to 1 and weighs 70.
    const double weight = 50.0 + 20.0 * std::min(1.0, std::fabs(worst->value - field.limit) / scale);
    out.push_back(
        {std::string(field.column), std::string(field.label), "range",
         std::string(field.label) + " " + format_number(worst->value) + " (" + std::string(field.sentence) + ")",
         worst->value, worst->at, weight});
  }
}

// Splits the readings 30 s before the moment: for 1000, those up to 970 form the baseline, and the
// later ones are searched for the one farthest from the baseline mean. That one must then pass a
// spread test or, on a flat baseline, a step test.
void change_findings(const Window& window, std::vector<Finding>& out) {
  const double baseline_end = window.at() - BASELINE_END_S;
  for (const Field& field : CHANGES) {
    if (!window.examined(field.column)) continue;
    std::vector<double> baseline;
    std::vector<Timed> later;
    for (const Timed& r : window.readings(field.column)) {
      if (r.at <= baseline_end) {
        baseline.push_back(r.value);
      } else {
        later.push_back(r);
      }
    }
    // The minimum also keeps the divisor size - 1 above zero, and a non-empty `later` makes
    // front() valid below.
    if (baseline.size() < BASELINE_MIN || later.empty()) continue;
    double sum = 0.0;
    for (double v : baseline) sum += v;
    const double mean = sum / static_cast<double>(baseline.size());
    double squares = 0.0;
    for (double v : baseline) squares += (v - mean) * (v - mean);
    const double deviation = std::sqrt(squares / static_cast<double>(baseline.size() - 1));
    const Timed* candidate = &later.front();
    for (const Timed& r : later) {
      if (std::fabs(r.value - mean) > std::fabs(candidate->value - mean)) candidate = &r;
    }
    const double moved = std::fabs(candidate->value - mean);
    double score = CHANGE_SIGMA;
    // A flat baseline has no usable spread to divide by, so the move must exceed both a quarter of
    // the mean and the floor. From a steady 20, a reading of 24 moved 4, not more than 5, and is
    // dropped; 26 passes with the starting score of 3. With a mean of zero the floor decides.
    if (deviation >= CHANGE_FLOOR) {
      score = moved / deviation;
      if (score < CHANGE_SIGMA) continue;
    } else if (moved <= CHANGE_STEP * std::fabs(mean) || moved <= CHANGE_FLOOR) {
      continue;
    }
    out.push_back({std::string(field.column), std::string(field.label), "change",
                   std::string(field.label) + " went " + (candidate->value > mean ? "up" : "down") + ", " +
                       format_number(candidate->value) + " from about " + format_number(mean),
                   candidate->value, candidate->at, 10.0 + std::min(score, 10.0)});
  }
}

}  // namespace

Json Finding::to_json() const {
  return Json{{"field", field}, {"label", label}, {"kind", kind},    {"what", what},
              {"value", value}, {"at", at},       {"weight", weight}};
}

std::optional<double> reading(const sqlite::Value& value) {
  std::optional<double> x;
  if (value.is_integer() || value.is_real()) {
    x = value.real();
  } else if (value.is_text()) {
    x = num_text::parse_real(*value.text());
  }
  // Non-finite numbers stop here, so no reading carries a NaN into the comparisons and integer
  // casts elsewhere.
  if (!x || !std::isfinite(*x)) return std::nullopt;
  return x;
}

std::string format_number(double x) {
  const double size = std::fabs(x);
  // Tested first so that 5 prints as "5" and not "5.00".
  if (x == std::floor(x) && size < 1e6) return std::to_string(static_cast<long long>(x));
  if (size >= 100) return num_text::fixed(x, 0);
  if (size >= 1) return num_text::fixed(x, 2);
  return num_text::fixed(x, 3);
}

std::vector<Finding> findings(const sqlite::Rows& rows, double at, const std::set<std::string>* columns) {
  const Window window(rows, at, columns);
  if (window.empty()) return {};
  std::vector<Finding> all;
  flag_findings(window, all);
  range_findings(window, all);
  change_findings(window, all);
  std::stable_sort(all.begin(), all.end(), [](const Finding& a, const Finding& b) {
    if (a.weight != b.weight) return a.weight > b.weight;
    return a.at < b.at;
  });
  std::vector<Finding> kept;
  for (Finding& finding : all) {
    // The list is sorted, so the first finding of a label is its loudest. rtk_status at 1 weighs
    // 65 and gga_quality at 2 weighs 60; both are "Satellite fix", and only the 65 stays.
    auto same = std::find_if(kept.begin(), kept.end(), [&](const Finding& k) { return k.label == finding.label; });
    if (same == kept.end()) kept.push_back(std::move(finding));
  }
  return kept;
}

std::string summary(const std::vector<Finding>& findings) {
  if (findings.empty()) return "Nothing in the recording was out of the ordinary around this moment.";
  std::vector<std::string> reported;
  std::size_t others = 0;
  for (const Finding& f : findings) {
    if (f.kind == "reported") {
      reported.push_back(ascii_text::lower(f.label));
    } else {
      ++others;
    }
  }
  if (reported.empty()) {
    const std::string first = ascii_text::lower(findings.front().label);
    if (findings.size() == 1)
      return "The robot reported no fault. 1 reading was out of the ordinary, starting with " + first + ".";
    return "The robot reported no fault. " + std::to_string(findings.size()) +
           " readings were out of the ordinary, starting with " + first + ".";
  }
  // Only the first three flags are named; `others` counts the non-flag findings, so the cut does
  // not change it.
  if (reported.size() > 3) reported.resize(3);
  std::string names = reported.front();
  for (std::size_t i = 1; i < reported.size(); ++i) names += (i + 1 == reported.size() ? " and " : ", ") + reported[i];
  if (others == 0) return "The robot reported " + names + ".";
  if (others == 1) return "The robot reported " + names + ", and 1 other reading was out of the ordinary.";
  return "The robot reported " + names + ", and " + std::to_string(others) +
         " other readings were out of the ordinary.";
}

}  // namespace corvale::moment
