/*
 * Finds spells in which the robot drives but comes no nearer to a dock, in recorded journeys and
 * live. find_stalls is the core: it slides a time window over the positioned rows, tests it at
 * successive end rows and merges overlapping hits. find_runs cuts a recording into legs that begin
 * once a plan is finished and has their stalls found there, while stalled_now trims recent rows to
 * those after the finish and keeps the last hit. Both look up the plan state through ForwardFill.
 * Positions and marks must run oldest first, since the searches and window arithmetic rely on it.
 */
#include "app/insight/homeward.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <limits>

#include "app/base/num_text.h"

namespace corvale::homeward {
namespace {

// Infinity when there are no docks, which is why the public functions return early on an empty
// dock list.
double dock_distance(double x, double y, const std::vector<Dock>& docks) {
  double best = std::numeric_limits<double>::infinity();
  for (const Dock& d : docks) best = std::min(best, std::hypot(x - d.x, y - d.y));
  return best;
}

// Dereferences x and y unchecked, so rows must pass positioned() first.
double distance_of(const Position& p, const std::vector<Dock>& docks) { return dock_distance(*p.x, *p.y, docks); }

// The value of the newest mark at or before `ts`, unless older than `stale_s`.
class ForwardFill {
 public:
  ForwardFill(const std::vector<PlanMark>& marks, double stale_s) : marks_(marks), stale_s_(stale_s) {}
  std::optional<int> at(double ts) const {
    auto after =
        std::upper_bound(marks_.begin(), marks_.end(), ts, [](double t, const PlanMark& m) { return t < m.first; });
    // Every mark is later than ts, so no state is known yet.
    if (after == marks_.begin()) return std::nullopt;
    const PlanMark& mark = *std::prev(after);
    if (ts - mark.first > stale_s_) return std::nullopt;
    return mark.second;
  }

 private:
  // Held by reference: the vector must outlive this object.
  const std::vector<PlanMark>& marks_;
  const double stale_s_;
};

bool positioned(const Position& p) { return p.x.has_value() && p.y.has_value(); }
// A missing recharge_state compares unequal, so it counts as not charging.
bool charging(const Position& p) { return p.recharge_state == CHARGING_STATE; }
bool active(std::optional<int> state) {
  return state && std::find(std::begin(PLAN_ACTIVE), std::end(PLAN_ACTIVE), *state) != std::end(PLAN_ACTIVE);
}

std::string whole(double x) { return num_text::fixed(x, 0); }

}  // namespace

Stall::Measures Stall::measures(bool feet) const {
  const std::string took = num_text::fixed(seconds() / 60.0, 1) + " minutes";
  if (feet) {
    return {whole(driven_m * FEET_PER_METRE) + " ft", whole(distance_m * FEET_PER_METRE) + " ft", took};
  }
  return {whole(driven_m) + " m", whole(distance_m) + " m", took};
}

std::string Stall::sentence(bool feet) const {
  const Measures m = measures(feet);
  return "Drove " + m.drove + " in " + num_text::fixed(seconds() / 60.0, 1) +
         " minutes without getting closer to the dock, " + m.short_of + " short of it.";
}

// The floor of 0.01 minutes keeps a run of zero length from dividing by zero.
double Run::rate_m_per_min() const { return start_distance_m / std::max(minutes(), 0.01); }

std::vector<Stall> find_stalls(const std::vector<Position>& rows, const std::vector<Dock>& docks, double window_s,
                               double progress_m, double driven_m) {
  std::vector<Stall> found;
  if (docks.empty()) return found;
  std::vector<Position> leg;
  std::copy_if(rows.begin(), rows.end(), std::back_inserter(leg), positioned);
  std::size_t i = 0;
  for (std::size_t j = 0; j < leg.size(); ++j) {
    while (leg[j].ts - leg[i].ts > window_s) ++i;
    // A window needs four rows and 90% of its length: with 360 s, the rows must span at least 324
    // s. Shorter stretches are too little evidence.
    if (j - i + 1 < 4 || leg[j].ts - leg[i].ts < 0.9 * window_s) continue;
    bool gapped = false;
    double driven = 0.0;
    for (std::size_t k = i + 1; k <= j; ++k) {
      // Across a long silence the path is unknown, so the straight line between the two rows can't
      // be trusted as distance driven.
      if (leg[k].ts - leg[k - 1].ts > MAX_GAP_S) gapped = true;
      driven += std::hypot(*leg[k].x - *leg[k - 1].x, *leg[k].y - *leg[k - 1].y);
    }
    if (gapped || driven < driven_m) continue;
    const double began = distance_of(leg[i], docks);
    double closest = began;
    for (std::size_t k = i; k <= j; ++k) closest = std::min(closest, distance_of(leg[k], docks));
    // Progress is measured to the closest point, not the last one. Starting at 20 m and getting to
    // 19.4 m gains 0.6 m, under the default 1 m, so it stays a candidate; getting within 5 m
    // counts as arrival.
    if (began - closest >= progress_m || closest <= ARRIVED_M) continue;
    found.push_back({leg[i].ts, leg[j].ts, driven, began - closest, distance_of(leg[j], docks), *leg[j].x, *leg[j].y});
  }
  // One episode, not one per sliding window.
  std::vector<Stall> merged;
  for (const Stall& stall : found) {
    // Windows of 0-350 s and 10-360 s become one stall of 0-360 s. The driven distance takes the
    // maximum, because adding overlapping windows would count the same metres repeatedly.
    if (!merged.empty() && stall.start_ts <= merged.back().end_ts) {
      Stall& kept = merged.back();
      kept.end_ts = stall.end_ts;
      kept.driven_m = std::max(kept.driven_m, stall.driven_m);
      kept.distance_m = stall.distance_m;
      kept.x = stall.x;
      kept.y = stall.y;
    } else {
      merged.push_back(stall);
    }
  }
  return merged;
}

std::vector<Run> find_runs(const std::vector<Position>& positions, const std::vector<PlanMark>& plan_states,
                           const std::vector<Dock>& docks) {
  std::vector<Run> runs;
  if (docks.empty() || positions.empty()) return runs;
  const ForwardFill plan(plan_states, PLAN_STATE_STALE_S);
  std::vector<Position> leg;
  auto finish = [&](bool arrived) {
    // The run must be built before the leg is cleared, and the leg must not be empty.
    Run run{leg.front().ts, leg.back().ts, distance_of(leg.front(), docks), arrived, find_stalls(leg, docks)};
    runs.push_back(std::move(run));
    leg.clear();
  };
  for (const Position& p : positions) {
    if (!positioned(p)) continue;
    const std::optional<int> state = plan.at(p.ts);
    if (leg.empty()) {
      // An absent or stale plan state can't open a leg, nor can a robot already charging or within
      // 5 m of a dock.
      if (state == PLAN_FINISHED && !charging(p) && distance_of(p, docks) > ARRIVED_M) leg.push_back(p);
      continue;
    }
    leg.push_back(p);
    // Charging is tested before the plan state, so an arrival is recorded even if a new job is
    // already active.
    if (charging(p)) {
      finish(true);
    } else if (active(state)) {
      leg.clear();  // a new job: no journey home after all
    }
  }
  // The recording ended on the way; a single row has no journey to report.
  if (leg.size() > 1) finish(false);
  return runs;
}

std::optional<Stall> stalled_now(const std::vector<Position>& rows, const std::vector<Dock>& docks, double now,
                                 const std::optional<std::vector<PlanMark>>& plan_marks, double window_s) {
  if (docks.empty() || rows.empty()) return std::nullopt;
  std::vector<Position> recent;
  for (const Position& p : rows) {
    if (p.ts >= now - 2 * window_s && positioned(p)) recent.push_back(p);
  }
  if (recent.size() < 4 || charging(recent.back())) return std::nullopt;
  std::vector<PlanMark> marks;
  if (plan_marks) {
    marks = *plan_marks;
  } else {
    for (const Position& p : rows) {
      if (p.plan_state) marks.emplace_back(p.ts, *p.plan_state);
    }
  }
  if (marks.empty()) return std::nullopt;
  // An absent state also differs from PLAN_FINISHED, so a mark older than two hours ends the check
  // here.
  if (ForwardFill(marks, FINISH_STALE_S).at(recent.back().ts) != PLAN_FINISHED) return std::nullopt;
  // The robot turning for home is not a stall: skip the first minutes after the finish.
  std::optional<double> since;
  // Walks back over the unbroken finished marks to the earliest. States 3, 5, 5 at 100, 200 and
  // 300 s give 200, so rows before 380 s are dropped below.
  for (auto it = marks.rbegin(); it != marks.rend() && it->second == PLAN_FINISHED; ++it) since = it->first;
  if (since) {
    std::erase_if(recent, [&](const Position& p) { return p.ts < *since + SETTLING_S; });
    if (recent.size() < 4) return std::nullopt;
  }
  std::vector<Stall> stalls = find_stalls(recent, docks, window_s);
  // An episode that ended over 40 s ago is history, not a stall in progress.
  if (stalls.empty() || stalls.back().end_ts < now - STILL_HAPPENING_S) return std::nullopt;
  return stalls.back();
}

}  // namespace corvale::homeward
