// What the scheduler reads of a robot: its snapshot from the newest samples, its measured run
// times and battery use, and its plan and no-go zone lists behind their caches.
#include <algorithm>
#include <cmath>

#include "app/base/log.h"
#include "app/insight/battery.h"
#include "app/schedule/planvault.h"
#include "app/schedule/runstats.h"
#include "app/schedule/scheduler_glue.h"

namespace corvale::scheduler_glue {

using scheduler::LocalTime;
using scheduler::Snapshot;

namespace {

storage::Value serial_param(const std::string& serial) {
  // SQL null is used for the empty serial because the queries compare with IS, which matches null
  // to null; "=" would find no such rows.
  return serial.empty() ? storage::Value(nullptr) : storage::Value(serial);
}

// The newest non-null value of one column within a look-back, or absent.
std::optional<double> newest(storage::RecordStore& store, const std::string& column, const std::string& serial,
                             double since) {
  // A column name cannot be a bound parameter, so it is joined into the text and has to be a fixed
  // name from the code. The serial and the time are bound.
  const auto rows = store.query("SELECT " + column + " FROM samples WHERE serial IS ? AND ts >= ? AND " + column +
                                    " IS NOT NULL ORDER BY ts DESC LIMIT 1",
                                {serial_param(serial), since});
  if (rows.empty()) return std::nullopt;
  return rows[0][0].real();
}

// An empty optional means that no reading was found, which snapshot treats differently from false.
// plan_state is kept whatever its age, together with its time, while the other fields come from
// fresh rows only.
struct Readings {
  std::optional<std::int64_t> plan_state;
  double plan_state_at = 0.0;
  std::optional<bool> charging;
  std::optional<bool> docked;
  bool returning = false;
};

// Expects the rows newest first, as the first value found wins. Each column is searched on its
// own: if the newest row has no plan_state but one 40 s old says 1, the result is 1 with that
// older row's time.
Readings walk_status_rows(const storage::Rows& rows, double now) {
  Readings found;
  for (const auto& row : rows) {
    const double ts = row["ts"].real_or(0.0);
    const bool fresh = now - ts <= FRESH_S;
    if (!found.plan_state) {
      if (auto state = row["plan_state"].integer()) {
        found.plan_state = state;
        found.plan_state_at = ts;
      }
    }
    if (fresh && !found.charging) {
      // recharging_status is consulted only when battery_charging is null in the same row. A
      // battery_charging of 2 therefore settles the answer as false, whatever the other column
      // says.
      if (auto charging = row["battery_charging"].integer()) {
        found.charging = *charging == 3;
      } else if (auto status = row["recharging_status"].integer()) {
        found.charging = *status == 4;
      }
    }
    if (fresh && !found.docked) {
      if (auto state = row["recharge_state"].integer()) found.docked = *state == 2;
    }
    if (fresh) {
      // Unlike the fields above, this is not decided by the newest value: one non-zero status in
      // any fresh row sets it, even when a newer row says 0.
      if (auto status = row["recharging_status"].integer(); status && *status != 0) found.returning = true;
    }
  }
  return found;
}

}  // namespace

// `when` is only passed on to the engine; all ages are measured against the clock's wall time. The
// method reads the store and takes neither mutex, so tick_robots can call it while holding the
// scheduler lock.
Snapshot Glue::snapshot(const std::string& serial, const LocalTime& when) {
  storage::RecordStore& store = parts_.store;
  const double now = parts_.clock.wall();
  const auto rows = store.query(
      "SELECT ts, plan_state, battery_charging, recharging_status, recharge_state, planning_paused FROM samples "
      "WHERE serial IS ? AND ts >= ? ORDER BY ts DESC LIMIT " +
          std::to_string(STATUS_ROWS),
      {serial_param(serial), now - STATUS_LOOKBACK_S});
  Snapshot snap;
  snap.now = when;
  snap.reachable = !rows.empty() && now - rows[0]["ts"].real_or(0.0) <= REACHABLE_S;
  const Readings readings = walk_status_rows(rows, now);
  // Reachable and fresh have different limits. With the newest row 100 s old the robot is still
  // reachable (up to 150 s), but its plan state is dropped (over 75 s), so both running and
  // finished are false.
  const std::optional<std::int64_t> fresh_state =
      readings.plan_state && now - readings.plan_state_at <= FRESH_S ? readings.plan_state : std::nullopt;
  snap.running = fresh_state == 1 || fresh_state == 3;
  snap.finished = fresh_state == 5;
  snap.charging = readings.charging.value_or(false);
  // Without a fresh reading the robot is taken to be docked, but not charging.
  snap.docked = readings.docked.value_or(true);
  snap.returning = readings.returning;

  // The pause flag has a query of its own because it looks back over RESUME_MAX_WAIT_S rather than
  // the status window, and is not cut off by the row limit. Its age goes along so the engine can
  // judge it.
  const auto paused = store.query(
      "SELECT ts, planning_paused FROM samples WHERE serial IS ? AND ts >= ? AND planning_paused IS NOT NULL "
      "ORDER BY ts DESC LIMIT 1",
      {serial_param(serial), now - scheduler::RESUME_MAX_WAIT_S});
  if (!paused.empty()) {
    snap.paused = paused[0]["planning_paused"].real_or(0.0) != 0.0;
    snap.paused_age = std::max(0.0, now - paused[0]["ts"].real_or(now));
  }
  snap.battery = newest(store, "battery_capacity", serial, now - READING_LOOKBACK_S);

  // The id and both areas come from one row, so the progress belongs to the plan that is named.
  // The row is picked by its total; the id or the done area may still be null and is then left
  // unset.
  const auto plan = store.query(
      "SELECT plan_id, plan_area_done, plan_area_total FROM samples WHERE serial IS ? AND ts >= ? AND "
      "plan_area_total IS NOT NULL ORDER BY ts DESC LIMIT 1",
      {serial_param(serial), now - READING_LOOKBACK_S});
  if (!plan.empty()) {
    // Converting NaN or infinity to an integer is undefined in C++, hence the check. A stored 7.0
    // becomes plan 7.
    if (auto id = plan[0]["plan_id"].real(); id && std::isfinite(*id)) {
      snap.plan_id = static_cast<std::int64_t>(std::trunc(*id));
    }
    const auto done = plan[0]["plan_area_done"].real();
    const auto total = plan[0]["plan_area_total"].real();
    // A zero total would divide by zero, so progress stays unset. The clamp keeps it a fraction:
    // 130 done of 120 gives 1.0.
    if (done && total && *total != 0.0) snap.progress = std::clamp(*done / *total, 0.0, 1.0);
  }
  return snap;
}

// ---- measured run times ----

void Glue::refresh_measured(const std::string& serial, bool force) {
  // Checks the age under cache_mutex_, measures with no lock held, then stores. The cache lock is
  // released before locked() is called, so the two mutexes are not held together here; keep it
  // that way to avoid a deadlock.
  const double now = parts_.clock.wall();
  {
    std::lock_guard lock(cache_mutex_);
    const auto last = measured_at_.find(serial);
    if (!force && last != measured_at_.end() && now - last->second < MEASURE_EVERY_S) return;
  }
  std::map<std::int64_t, runstats::Estimate> estimates;
  try {
    estimates = runstats::plan_estimates(parts_.store, serial, parts_.clock);
  } catch (const std::exception& e) {
    detail::log()->debug("could not measure plan run times: {}", e.what());
    // Returning before measured_at_ is stamped means the next pass tries again instead of waiting
    // an hour. The battery measurement below is skipped as well.
    return;
  }
  Json seconds = Json::object();
  Json detail = Json::object();
  for (const auto& [plan, estimate] : estimates) {
    seconds[std::to_string(plan)] = estimate.seconds;
    detail[std::to_string(plan)] = estimate.to_json();
  }
  {
    std::lock_guard lock(cache_mutex_);
    measured_at_[serial] = now;
    // When nothing could be estimated, the earlier detail and the engine's earlier times stay, but
    // the stamp above has moved, so the next unforced attempt is an hour away.
    if (!estimates.empty()) measured_detail_[serial] = detail;
  }
  if (!estimates.empty()) locked([&](Locked& view) { view.engine(serial).set_measured(seconds); });

  try {
    const std::string columns =
        "SELECT ts, battery_capacity, recharge_state, latitude, longitude, blade_left_rpm, blade_mid_rpm, "
        "blade_right_rpm FROM samples WHERE battery_capacity IS NOT NULL AND ts >= ?";
    const double since = now - CONSUMPTION_WINDOW_S;
    // The empty serial measures every robot's samples together.
    const storage::Rows rows = serial.empty()
                                   ? parts_.store.query(columns + " ORDER BY ts", {since})
                                   : parts_.store.query(columns + " AND serial = ? ORDER BY ts", {since, serial});
    const Json summary = battery::runtime_summary(battery::discharge_runs(rows));
    const Json& rate = member_or_null(summary, "pctPerCuttingHour");
    // A missing or zero rate leaves the engine with the rate it had before.
    if (rate.is_number() && rate.get<double>() != 0.0) {
      locked([&](Locked& view) { view.engine(serial).set_consumption(rate); });
    }
  } catch (const std::exception& e) {
    detail::log()->debug("could not measure battery use: {}", e.what());
  }
}

Json Glue::measured_detail(const std::string& serial) {
  std::lock_guard lock(cache_mutex_);
  const auto found = measured_detail_.find(serial);
  return found == measured_detail_.end() ? Json::object() : found->second;
}

// ---- plans ----

Json Glue::plans(const config::Robot& robot, double max_age) { return plan_list(robot, max_age).plans; }

Glue::PlanList Glue::plan_list(const config::Robot& robot, double max_age) {
  const double now = parts_.clock.wall();
  {
    std::lock_guard lock(cache_mutex_);
    const CachedList& cached = plans_[robot.serial];
    // An empty list is never served from the cache, so a robot without plans is asked on each
    // call. A list 200 s old is served with the default limit of 300 s but read again with a
    // max_age of 60.
    if (!cached.items.empty() && now - cached.fetched_at < max_age) return {cached.items, cached.fetched_at, false};
  }
  Json fresh = Json::array();
  try {
    if (!parts_.hooks.robot_plans) throw std::runtime_error("no way to ask the robot for its plans");
    const Json answer = parts_.hooks.robot_plans(robot.serial, PLANS_TIMEOUT_S);
    // An answer that is not an array counts as an empty list from a robot that did answer, and it
    // replaces the cached one. Only an exception keeps the old list.
    if (answer.is_array()) {
      for (const Json& plan : answer) {
        if (plan.is_object() && plan.contains("id")) fresh.push_back(plan);
      }
    }
  } catch (const std::exception& e) {
    detail::log()->debug("could not read the plans of {}: {}", robot.label(), e.what());
    std::lock_guard lock(cache_mutex_);
    // Looked up again because the lock was free during the read and another thread may have stored
    // a newer list in the meantime.
    const CachedList& kept = plans_[robot.serial];
    return {kept.items, kept.fetched_at, false};
  }
  if (parts_.hooks.record_plans) {
    try {
      parts_.hooks.record_plans(robot.serial, fresh);
    } catch (const std::exception& e) {
      detail::log()->debug("could not keep a copy of the plans: {}", e.what());
    }
  }
  std::lock_guard lock(cache_mutex_);
  plans_[robot.serial].items = fresh;
  // The clock is read again because the robot may have taken up to PLANS_TIMEOUT_S to answer; the
  // list's age counts from the answer, not from the question.
  plans_[robot.serial].fetched_at = parts_.clock.wall();
  return {fresh, plans_[robot.serial].fetched_at, true};
}

Json Glue::cached_plans(const config::Robot& robot) {
  const double now = parts_.clock.wall();
  std::lock_guard lock(cache_mutex_);
  CachedList& cached = plans_[robot.serial];
  const bool fresh = !cached.items.empty() && now - cached.fetched_at < PLANS_MAX_AGE_S;
  if (!fresh && !cached.refreshing) {
    // Set under the lock before the job starts, so a second caller sees it and starts no other.
    // The job needs the same lock to clear it, so it has to run on another thread.
    cached.refreshing = true;
    refreshes_.start("scheduler-plans", [this, robot](std::stop_token) {
      // plan_list turns a failed read into the kept list instead of throwing, so the flag below is
      // cleared in that case too and a later call can try again. The robot is captured by value
      // because the caller's object may be gone by then.
      plans(robot);
      std::lock_guard done(cache_mutex_);
      plans_[robot.serial].refreshing = false;
    });
  }
  return cached.items;
}

std::filesystem::path Glue::plans_backup_path() const { return parts_.data_dir / planvault::STORE; }

Json Glue::plans_lost(const std::optional<config::Robot>& robot) {
  if (!robot) return planvault::Lost{}.to_json();
  Json programs = Json::array();
  for (const Json& record : parts_.settings.read([](const config::Settings& s) { return s.schedule_programs; })) {
    if (!record.is_object()) continue;
    const Json& owner = member_or_null(record, "serial");
    // Matches owners by the same rule as programs_for, but keeps the raw records, which
    // planvault::missing takes. The plans() call below may wait for the robot when the cached list
    // is stale.
    if ((owner.is_string() ? owner.get<std::string>() : std::string()) == robot->serial) programs.push_back(record);
  }
  return planvault::missing(plans_backup_path(), robot->serial, plans(*robot), programs).to_json();
}

// ---- no-go zones ----

Json Glue::read_nogozones(const config::Settings& settings) {
  const auto robot = scheduler_robot(settings);
  // Throws instead of returning an empty list, so that the caller can tell a robot without zones
  // from zones that could not be read.
  if (!robot) throw std::runtime_error("no robot is configured");
  if (!parts_.hooks.edit) throw std::runtime_error("the map editor is not available");
  Json zones;
  parts_.hooks.edit(robot->serial, [&zones](terrasculpt::Editor& editor) { zones = editor.read_nogozones(); });
  return zones.is_array() ? zones : Json::array();
}

Json Glue::cached_nogozones() {
  const config::Settings settings = parts_.settings.copy();
  const double now = parts_.clock.wall();
  std::lock_guard lock(cache_mutex_);
  const bool fresh = !zones_.items.empty() && now - zones_.fetched_at < ZONES_MAX_AGE_S;
  const bool account = settings.has_account();
  // Without an account no refresh is started and the last list, empty at first, is returned. There
  // is one list for all callers, since only the first active robot's zones are read.
  if (!fresh && account && !zones_.refreshing) {
    zones_.refreshing = true;
    refreshes_.start("scheduler-zones", [this, settings](std::stop_token) {
      Json listed = Json::array();
      bool read = false;
      try {
        for (const Json& zone : read_nogozones(settings)) {
          if (!zone.is_object()) continue;
          listed.push_back({{"id", member_or_null(zone, "id")},
                            {"name", member_or_null(zone, "name")},
                            {"enable", scheduler::truthy(member_or_null(zone, "enable"))}});
        }
        read = true;
      } catch (const std::exception& e) {
        detail::log()->debug("could not read the no-go zones: {}", e.what());
      }
      std::lock_guard done(cache_mutex_);
      // A successful read may be empty and still replaces the list, whereas a failed one keeps the
      // old list and its time. The flag is cleared either way, so the next call can retry.
      if (read) {
        zones_.items = listed;
        zones_.fetched_at = parts_.clock.wall();
      }
      zones_.refreshing = false;
    });
  }
  return zones_.items;
}

void Glue::nogozones_stale() {
  std::lock_guard lock(cache_mutex_);
  // Only the time is reset; the old items stay, so pages have something to show until the new read
  // is done.
  zones_.fetched_at = 0.0;
}

// ---- the robot maker's own schedules ----

Json Glue::disable_yarbo_schedules(const config::Robot& robot) {
  const config::Settings settings = parts_.settings.copy();
  if (!settings.has_account()) return Json{{"mode", "signin"}};
  try {
    if (!parts_.hooks.edit) throw std::runtime_error("the map editor is not available");
    Json result;
    // The result is filled in through the reference by the time the call returns. Two entries in
    // turnedOff and a total of 5 give mode "auto", count 2, total 5; missing or mistyped fields
    // count as 0.
    parts_.hooks.edit(robot.serial, [&result](terrasculpt::Editor& editor) { result = editor.disable_all_schedules(); });
    const Json& off = member_or_null(result, "turnedOff");
    const Json& total = member_or_null(result, "total");
    return Json{
        {"mode", "auto"}, {"count", off.is_array() ? off.size() : 0}, {"total", total.is_number() ? total : Json(0)}};
  } catch (const std::exception& e) {
    detail::log()->warn("could not disable Yarbo schedules: {}", e.what());
    return Json{{"mode", "manual"}, {"error", e.what()}};
  }
}

}  // namespace corvale::scheduler_glue
