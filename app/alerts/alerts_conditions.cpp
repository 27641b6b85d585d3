// The eighteen predicates, one per rule, in RULES order.
#include <algorithm>
#include <cmath>

#include "app/alerts/alerts.h"
#include "app/alerts/readings.h"
#include "app/base/ascii_text.h"
#include "app/base/num_text.h"

namespace corvale::alerts {
namespace {

using Said = std::optional<std::string>;

std::int64_t reads(const State& state, std::string_view key) { return readings::integer(state.get(key)); }
bool set(const State& state, std::string_view key) { return readings::truthy(state.get(key)); }
std::optional<double> number(const State& state, std::string_view key) { return readings::number(state.get(key)); }

// Rounded to a whole number, halves to even, as every figure in a sentence.
std::string whole(double x) { return num_text::fixed(num_text::round_half_even(x, 0), 0); }

// A recorded value as the robot gave it.
std::string shown(const sqlite::Value& value) {
  // Unlike code_tag this does not cut a real, so 3.5 is worded as 3.5 though its tag ends in 3.
  // Null gives an empty string.
  const auto& data = value.data();
  if (const auto* i = std::get_if<std::int64_t>(&data)) return std::to_string(*i);
  if (const auto* d = std::get_if<double>(&data)) return num_text::real_to_text(*d);
  if (const auto* text = std::get_if<std::string>(&data)) return *text;
  return "";
}

// Either column is enough: working_state 1 opens a job whatever plan_state says. job_started looks
// at plan_state alone, so working_state by itself announces nothing.
bool job_open(const State& s) {
  const auto plan = reads(s, "plan_state");
  return plan == 1 || plan == 3 || reads(s, "working_state") == 1;
}

// One of the three columns suffices. Most callers use this to stay quiet, while charging_stalled
// requires it.
bool charging(const State& s) {
  return reads(s, "recharge_state") == 2 || reads(s, "battery_charging") == 3 || reads(s, "recharging_status") == 1;
}

// Both wheel readings must exist; with one missing the robot does not count as stopped, and
// stopped_in_yard and stranded stay quiet. The limit is strict, so 0.01 in either direction is
// movement.
bool stationary(const State& s) {
  const auto left = number(s, "wheel_left");
  const auto right = number(s, "wheel_right");
  return left && right && std::abs(*left) < 0.01 && std::abs(*right) < 0.01;
}

// Unreadable cells are skipped, so a single working sensor is enough for battery_overheated; the
// result is empty only when all six fail.
std::optional<double> hottest_cell(const State& s) {
  std::optional<double> hottest;
  for (std::string_view cell :
       {"cell_temp_1", "cell_temp_2", "cell_temp_3", "cell_temp_4", "cell_temp_5", "cell_temp_6"}) {
    if (auto t = number(s, cell)) hottest = hottest ? std::max(*hottest, *t) : *t;
  }
  return hottest;
}

// An unknown distance counts as not near, so missing position data does not hold back
// stopped_in_yard or left_the_yard. Exactly 5 m is near.
bool near_dock(const State& s) {
  const auto distance = number(s, "_dock_distance_m");
  return distance && *distance <= AT_DOCK_M;
}

// Feet is the default: a missing or null key gives true, and only a present value that is not
// truthy turns it off.
bool feet(const State& s) { return !s.has("_feet") || set(s, "_feet"); }

std::set<std::string> muted_of(const State& s) { return s.muted.value_or(std::set<std::string>{}); }

// A missing, non-text or blank name comes back empty, which callers take as the cue for a sentence
// without a name.
std::string program_of(const State& s) {
  const auto& value = s.get("_scheduler_program");
  return value.is_text() ? std::string(ascii_text::trim(*value.text())) : "";
}

Said stuck(const State& s, double) {
  if (!set(s, "stuck")) return std::nullopt;
  return "The robot reports it is stuck (code " + shown(s.get("stuck")) + ").";
}

// The count arrives ready in the state; the window constant serves only the wording here, 900 s
// becoming 15 minutes.
Said struggling(const State& s, double) {
  const auto events = reads(s, "_stuck_events");
  if (events < STRUGGLE_COUNT) return std::nullopt;
  return "It has caught and freed itself " + std::to_string(events) + " times in the last " +
         whole(STRUGGLE_WINDOW_S / 60.0) +
         " minutes. Each one on its own is nothing; this many means something out there is giving it trouble.";
}

Said error(const State& s, double) {
  auto matched = matched_code("error", s, muted_of(s));
  if (!matched) return std::nullopt;
  return matched->second + " reported by the robot.";
}

Said stopped_in_yard(const State& s, double) {
  if (!job_open(s) || charging(s) || near_dock(s) || !stationary(s)) return std::nullopt;
  const auto done = number(s, "plan_area_done");
  const auto total = number(s, "plan_area_total");
  const bool total_set = set(s, "plan_area_total");
  // total_set comes first to keep a zero total out of the division. 198 of 200 is 0.99 and counts
  // as done, so nothing is said; 150 of 200 goes on and reports 75%.
  if (total_set && done && total && *done / *total >= 0.99) return std::nullopt;
  std::string reason;
  // Without this test a missing status would be blamed as a dropped fix.
  if (s.has("rtk_status")) {
    const auto rtk = reads(s, "rtk_status");
    if (rtk != 4 && rtk != 5) reason = " Its GPS fix has dropped, which is usually the cause.";
  }
  std::string progress;
  if (s.has("plan_area_done") && total_set && done && total) {
    progress = " It had done " + whole(*done / *total * 100.0) + "%.";
  }
  return "The wheels have stopped with a job still open." + reason + progress;
}

Said hardware_fault(const State& s, double) {
  const auto muted = muted_of(s);
  for (const CodedField& coded : HARDWARE_FIELDS) {
    const auto& value = s.get(coded.field);
    // A muted code moves on to the next field instead of ending the rule, so muting one part
    // cannot hide a fault in another. The first unmuted field in HARDWARE_FIELDS order is the one
    // reported.
    if (!readings::truthy(value) || muted.contains(code_tag(coded.field, value))) continue;
    std::string text = std::string(coded.label) + " fault reported (code " + shown(value) + ").";
    std::optional<double> worst;
    for (std::string_view amps : {"wheel_left_amps", "wheel_right_amps"}) {
      // Direction is dropped and the larger draw kept: -2.1 and 0.4 give 2.1, enough for the extra
      // sentence. With neither reading, worst stays empty and the sentence is left out.
      if (auto a = number(s, amps)) worst = std::max(worst.value_or(0.0), std::abs(*a));
    }
    if (worst && *worst >= 1.5) {
      text += " A wheel is pulling " + num_text::fixed(*worst, 1) + " A \u2014 it is probably stuck against something.";
    }
    return text;
  }
  return std::nullopt;
}

Said rtk_lost(const State& s, double) {
  if (!s.has("rtk_status")) return std::nullopt;
  const auto rtk = reads(s, "rtk_status");
  // Status 4 or 5 counts as a usable fix. Anything else matters only while a job is open and the
  // robot is off charge.
  if (rtk == 4 || rtk == 5 || !job_open(s) || charging(s)) return std::nullopt;
  const auto& value = s.get("rtk_status");
  const auto n = readings::number(value);
  std::string name = shown(value);
  // Only 0, 1 and 2 get a name; another value, such as 3, is shown as recorded.
  if (n && *n == 0) name = "none";
  if (n && *n == 1) name = "single";
  if (n && *n == 2) name = "DGPS";
  return "GPS quality has fallen to " + name + ". The machine cannot mow without a fix.";
}

Said charging_stalled(const State& s, double) {
  if (!charging(s)) return std::nullopt;
  const auto capacity = number(s, "battery_capacity");
  const auto current = number(s, "charge_current");
  // A nearly full battery draws little anyway, so low current is ignored from 95% up: 120 mA at
  // 94% can fire, at 95% it cannot. The draw must also be marked flat, which keeps a brief dip
  // from counting.
  if (!capacity || !current || *current >= CHARGE_STALLED_MA || *capacity >= CHARGE_STALLED_BELOW_PERCENT ||
      !set(s, "_charge_flat")) {
    return std::nullopt;
  }
  std::string warmth;
  if (auto hottest = hottest_cell(s)) warmth = " Battery reads " + whole(*hottest) + " \u00b0C.";
  return "On the dock and drawing " + whole(*current) + " mA, which is nothing, and the draw has not moved for " +
         whole(CHARGE_STALL_MINUTES) + " minutes." + warmth + " The battery reports " + whole(*capacity) +
         "%, though that figure is unreliable while charging. A job scheduled after this will start late or run "
         "long.";
}

Said battery_overheated(const State& s, double) {
  const auto hottest = hottest_cell(s);
  if (!hottest || *hottest < CHARGE_CUTOFF_C) return std::nullopt;
  return "Battery reached " + whole(*hottest) +
         " \u00b0C. Yarbo stops charging above 50 \u00b0C, so it will not take charge until it cools.";
}

Said battery_low(const State& s, double) {
  const auto capacity = number(s, "battery_capacity");
  // The limit is inclusive: with the default of 15, a battery at exactly 15% fires.
  const double threshold = number(s, "_battery_threshold").value_or(DEFAULT_BATTERY_PERCENT);
  if (!capacity || *capacity > threshold || charging(s)) return std::nullopt;
  return "Battery at " + whole(*capacity) + "% and not charging.";
}

Said silent(const State& s, double now) {
  if (set(s, "_housekeeping")) return std::nullopt;
  const auto last = number(s, "_last_message_at");
  // A zero time would otherwise count as silence since the epoch.
  if (!last || *last == 0) return std::nullopt;
  double quiet = now - *last;
  // Silence runs from the later of the two times. With the last message 40 minutes ago and
  // _awake_since 5 minutes ago, quiet is 5 minutes, under the default 15, so nothing is said.
  if (auto awake = number(s, "_awake_since")) quiet = std::min(quiet, now - *awake);
  const double minutes = number(s, "_silence_minutes").value_or(DEFAULT_SILENCE_MINUTES);
  if (quiet < minutes * 60.0) return std::nullopt;
  return "Nothing heard from the robot for " + whole(quiet / 60.0) + " minutes.";
}

Said left_the_yard(const State& s, double) {
  // The verdict's presence is tested before it is used; a robot that is charging or near the dock
  // is not reported even if the verdict says it escaped.
  if (!s.boundary || !s.boundary->escaped() || charging(s) || near_dock(s)) return std::nullopt;
  return s.boundary->sentence(feet(s));
}

Said planning_failed(const State& s, double) {
  if (!s.has("planning_status")) return std::nullopt;
  const auto code = reads(s, "planning_status");
  // Only negative codes are faults; zero and above are ordinary states here.
  if (code >= 0 || charging(s)) return std::nullopt;
  std::string text =
      "The machine reported planning fault " + planning_words(code) + " and stopped. It will not resume on its own.";
  if (auto hint = planning_code_hint(code)) text += " On a previous occasion " + std::string(*hint) + ".";
  return text;
}

// Needs the job closed where stopped_in_yard needs it open, so the two cannot both hold for one
// state.
Said stranded(const State& s, double) {
  if (reads(s, "working_state") == 1 || job_open(s) || charging(s) || !stationary(s)) return std::nullopt;
  const auto distance = number(s, "_dock_distance_m");
  // Here an unknown distance silences the rule, since the sentence needs the figure. Exactly 15 m
  // is still quiet; 20 m becomes 65.6 and reads 66 ft.
  if (!distance || *distance <= AWAY_FROM_DOCK_M) return std::nullopt;
  return "It has stopped " + whole(*distance * FEET_PER_METRE) +
         " ft from the dock and stood down without going back. It will not move again on its own.";
}

// The stall is worked out before the state gets here; this only words it, so an empty record means
// no alert.
Said not_getting_home(const State& s, double) {
  if (!s.homeward_stall) return std::nullopt;
  return s.homeward_stall->sentence(feet(s));
}

Said job_started(const State& s, double) {
  const auto plan = reads(s, "plan_state");
  if (plan != 1 && plan != 3) return std::nullopt;
  const std::string program = program_of(s);
  if (program.empty()) return "A job has started and the robot is out.";
  return "\u201c" + program + "\u201d has started and the robot is out.";
}

Said job_charging_break(const State& s, double) {
  const auto status = reads(s, "planning_status");
  // A planning_status of 1 or 3 overrides the pause, so the rule goes quiet even while
  // planning_paused still reads 2.
  if (reads(s, "planning_paused") != 2 || status == 1 || status == 3) return std::nullopt;
  const std::string program = program_of(s);
  const std::string subject =
      program.empty() ? "The job is not finished" : "\u201c" + program + "\u201d is not finished";
  return subject + ": the robot went back to the dock to charge.";
}

Said job_finished(const State& s, double) {
  // plan_state 5 alone is not enough: without _finish_after_run set, a finished plan is not
  // announced.
  if (reads(s, "plan_state") != 5 || !set(s, "_finish_after_run")) return std::nullopt;
  const std::string area = area_phrase(s.get("plan_area_total"));
  if (area.empty()) return "The job finished.";
  return "The job finished. " + area + ".";
}

Said yarbo_sign_in(const State& s, double) {
  // Only the two exact words below speak; a missing key, a non-text value or another word gives
  // nothing.
  const auto& value = s.get("_yarbo_sign_in");
  const std::string problem = value.is_text() ? *value.text() : "";
  if (problem == "missing") {
    return "Corvale is not signed in to your Yarbo account, so it cannot reach the robot and nothing is being "
           "recorded. Open Corvale to sign in.";
  }
  if (problem == "refused") {
    return "Yarbo stopped accepting the password Corvale had saved, so it cannot reach the robot and nothing is "
           "being recorded. Open Corvale to sign in again.";
  }
  return std::nullopt;
}

struct Entry {
  std::string_view key;
  Predicate predicate;
};
// Lookup is by key, so each key must match its rule's spelling exactly. The array size does not
// catch an omission: a missing entry would compile as an empty key with a null predicate, and
// condition would return null for that rule.
constexpr std::array<Entry, 18> CONDITIONS = {{
    {"stuck", stuck},
    {"struggling", struggling},
    {"error", error},
    {"stopped_in_yard", stopped_in_yard},
    {"hardware_fault", hardware_fault},
    {"rtk_lost", rtk_lost},
    {"charging_stalled", charging_stalled},
    {"battery_overheated", battery_overheated},
    {"battery_low", battery_low},
    {"silent", silent},
    {"left_the_yard", left_the_yard},
    {"planning_failed", planning_failed},
    {"stranded", stranded},
    {"not_getting_home", not_getting_home},
    {"job_started", job_started},
    {"job_charging_break", job_charging_break},
    {"job_finished", job_finished},
    {"yarbo_sign_in", yarbo_sign_in},
}};

}  // namespace

Predicate condition(std::string_view key) {
  for (const Entry& entry : CONDITIONS) {
    if (entry.key == key) return entry.predicate;
  }
  return nullptr;
}

}  // namespace corvale::alerts
