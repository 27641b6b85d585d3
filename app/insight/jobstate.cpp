/*
 * Decides from recorded readings whether a job is in flight, and looks up where the robot last
 * was. current runs readings, which fetches the newest value and age of each field, and passes
 * both maps to assess, which collects reasons; one reason is enough to make the job active. where
 * stands apart and makes its own query.
 */
#include "app/insight/jobstate.h"
#include "app/store/reads/job_state.h"
#include "app/store/reads/positions.h"

#include <algorithm>
#include <cmath>

#include "app/base/clock.h"
#include "app/base/num_text.h"

namespace corvale::jobstate {
namespace {

// A field never seen and one that was unreadable both come back absent.
std::optional<double> value_of(const Values& values, std::string_view field) {
  auto it = values.find(field);
  return it == values.end() ? std::nullopt : it->second;
}

std::optional<double> age_of(const Ages& ages, std::string_view field) {
  auto it = ages.find(field);
  if (it == ages.end()) return std::nullopt;
  return it->second;
}

// The smallest age among the fields that have one.
template <std::size_t N>
std::optional<double> freshest(const Ages& ages, const std::array<std::string_view, N>& fields) {
  std::optional<double> best;
  for (std::string_view field : fields) {
    std::optional<double> age = age_of(ages, field);
    if (age && (!best || *age < *best)) best = age;
  }
  return best;
}

std::string whole(double x) { return num_text::fixed(x, 0); }

double now_or_clock(std::optional<double> now) { return now.value_or(system_clock().wall()); }

}  // namespace

// Status and pause count at whatever age they are given; old ones are flagged through stale rather
// than ignored. Progress fields must be fresh.
JobState assess(const Values& values, const Ages& ages) {
  JobState state;
  std::optional<double> status = value_of(values, "planning_status");
  if (status && std::find(RUNNING.begin(), RUNNING.end(), *status) != RUNNING.end()) {
    state.reasons.emplace_back("a plan is running");
  }
  std::optional<double> paused = value_of(values, "planning_paused");
  if (paused && *paused != 0) state.reasons.emplace_back("a plan is paused part-way through");

  // One fresh progress field lets all three count.
  std::optional<double> progress_age = freshest(ages, PROGRESS_FIELDS);
  bool progress_fresh = progress_age && *progress_age < PROGRESS_FRESH_S;
  std::optional<double> status_age = age_of(ages, "planning_status");
  // Status 0 must be under 60 s old. An older one can't overrule progress, which may be the newer
  // evidence.
  state.idle_now = status && *status == 0 && status_age && *status_age < IDLE_FRESH_S;
  if (state.idle_now) progress_fresh = false;

  std::optional<double> left = value_of(values, "plan_left_time_s");
  if (progress_fresh && left && *left > 0) {
    state.reasons.push_back("a plan has " + whole(*left / 60.0) + " min of work left");
  }
  std::optional<double> done = value_of(values, "plan_area_done");
  std::optional<double> total = value_of(values, "plan_area_total");
  // The half-unit margin lets a nearly complete plan pass as done: 99.6 of 100 gives no reason, 40
  // of 100 gives "40% complete". A zero total is excluded before the division.
  if (progress_fresh && done && total && *total != 0 && *done < *total - 0.5) {
    state.reasons.push_back("a plan is only " + whole(*done / *total * 100.0) + "% complete");
  }

  state.fresh_seconds = freshest(ages, LIVE_FIELDS);
  // Without a live field the state is stale, not merely of unknown age.
  state.stale = !state.fresh_seconds || *state.fresh_seconds > STALE_AFTER_S;
  state.active = !state.reasons.empty();
  return state;
}

Readings readings(const storage::QueryFn& query, const storage::Serial& serial, std::optional<double> now) {
  // Taken once, so the lookback and all ages share one reference time.
  double at = now_or_clock(now);
  Readings found;
  for (std::string_view field : FIELDS) {
    sqlite::Rows rows = storage::reads::newest_job_field(query, field, at - LOOKBACK_S, serial);
    if (rows.empty()) continue;
    // An unreadable value is stored as absent but still gets an age, so current can tell a robot
    // that was heard from one that never was.
    found.values[std::string(field)] = rows[0]["value"].real();
    found.ages[std::string(field)] = at - rows[0]["ts"].real_or(at);
  }
  return found;
}

std::optional<JobState> current(const storage::QueryFn& query, const storage::Serial& serial,
                                std::optional<double> now) {
  const Readings found = readings(query, serial, now);
  // Absent is not the same as idle: callers must handle the case of no evidence separately.
  if (found.ages.empty()) return std::nullopt;
  return assess(found.values, found.ages);
}

Json where(const storage::QueryFn& query, const storage::Serial& serial, std::optional<double> now) {
  double at = now_or_clock(now);
  Json serial_json = serial ? Json(*serial) : Json(nullptr);
  sqlite::Rows rows = storage::reads::newest_frame_position(query, serial);
  Json missing = {{"available", false}, {"serial", serial_json}};
  if (rows.empty()) return missing;
  std::optional<double> x = rows[0]["x"].real();
  std::optional<double> y = rows[0]["y"].real();
  if (!x || !y) return missing;
  std::optional<double> phi = rows[0]["phi"].real();
  // A sample stamped later than the reference time gets age 0 instead of a negative one, and so
  // does one without a readable time.
  double age = std::max(0.0, at - rows[0]["ts"].real_or(at));
  // The heading is optional: without it the position is still available and phi is null.
  return {{"available", true}, {"serial", serial_json}, {"x", *x}, {"y", *y}, {"phi", phi ? Json(*phi) : Json(nullptr)},
          {"age", age}};
}

}  // namespace corvale::jobstate
