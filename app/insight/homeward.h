// Homeward stalls: after a plan has finished the robot's one destination is the dock, so
// its distance to the nearest dock should only fall; a spell of driving a fair distance
// without getting closer is a stall. Mowing is out of scope (wandering is the job there).
// Positions are robot-frame x, y of heartbeat samples; plan states ride on other samples
// and are carried forward in time. Pure functions, safe from any thread.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace corvale::homeward {

inline constexpr int PLAN_FINISHED = 5;
inline constexpr int PLAN_ACTIVE[] = {1, 3};
inline constexpr double WINDOW_S = 360.0;
inline constexpr double PROGRESS_M = 1.0;
inline constexpr double DRIVEN_M = 5.0;
inline constexpr double ARRIVED_M = 5.0;
inline constexpr double MAX_GAP_S = 15.0;
inline constexpr double FINISH_STALE_S = 7200.0;
inline constexpr double SETTLING_S = 180.0;
inline constexpr double STILL_HAPPENING_S = 40.0;
inline constexpr double PLAN_STATE_STALE_S = 900.0;
inline constexpr double FEET_PER_METRE = 3.28084;
inline constexpr int CHARGING_STATE = 2;

struct Stall {
  double start_ts = 0.0;
  double end_ts = 0.0;
  double driven_m = 0.0;
  double gained_m = 0.0;    // distance at the window's start minus the closest in it
  double distance_m = 0.0;  // to the nearest dock at the end
  double x = 0.0;
  double y = 0.0;
  double seconds() const { return end_ts - start_ts; }
  struct Measures {
    std::string drove;
    std::string short_of;
    std::string took;
  };
  Measures measures(bool feet = true) const;
  std::string sentence(bool feet = true) const;
};

struct Run {
  double start_ts = 0.0;
  double end_ts = 0.0;
  double start_distance_m = 0.0;
  bool arrived = false;
  std::vector<Stall> stalls;
  double minutes() const { return (end_ts - start_ts) / 60.0; }
  double rate_m_per_min() const;
  bool struggled() const { return !stalls.empty(); }
};

struct Position {
  double ts = 0.0;
  std::optional<double> x;
  std::optional<double> y;
  std::optional<int> recharge_state;
  std::optional<int> plan_state;  // read by stalled_now when no plan marks are given
};
using PlanMark = std::pair<double, int>;  // (ts, plan_state), oldest first
struct Dock {
  double x = 0.0;
  double y = 0.0;
};

// Journeys from the end of a job towards the charger.
std::vector<Run> find_runs(const std::vector<Position>& positions, const std::vector<PlanMark>& plan_states,
                           const std::vector<Dock>& docks);
// The stalls of one leg (rows oldest first; rows without x and y are left out), overlapping
// windows merged.
std::vector<Stall> find_stalls(const std::vector<Position>& leg, const std::vector<Dock>& docks,
                               double window_s = WINDOW_S, double progress_m = PROGRESS_M, double driven_m = DRIVEN_M);
// The stall in progress now, if any: the live check of the alert rule.
std::optional<Stall> stalled_now(const std::vector<Position>& rows, const std::vector<Dock>& docks, double now,
                                 const std::optional<std::vector<PlanMark>>& plan_marks = std::nullopt,
                                 double window_s = WINDOW_S);

}  // namespace corvale::homeward
