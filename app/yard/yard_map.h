// The robot's own yard map and plans as the server reads them: through the running recording's
// transport when it records that robot (no second sign-in), else through the map editor session.
// Reads block up to their time limit and throw on failure ("no answer" never reads as "no plans");
// background refreshes log theirs. Safe from any thread; the store, the sources and the clock must
// outlive this object, whose destructor stops and joins the refresh threads.
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "app/base/clock.h"
#include "app/base/json.h"
#include "app/base/one_shots.h"
#include "app/host/serving.h"
#include "app/settings/config.h"
#include "app/store/record_store.h"

namespace corvale::yard_map {

// A stored map younger than this is not fetched again when a recorder is created.
using serving::STARTUP_MAP_SKIP_S;
inline constexpr double MAP_TIMEOUT_S = 45.0;
inline constexpr double PLANS_TIMEOUT_S = 20.0;
inline constexpr double RESYNC_DELAY_S = 30.0;

// One way of asking a robot; both calls block up to `timeout` seconds and throw on failure.
class RobotAsk {
 public:
  virtual ~RobotAsk() = default;
  virtual Json fetch_map(const std::string& serial, double timeout) = 0;
  virtual Json fetch_plans(const std::string& serial, double timeout) = 0;
};

struct Sources {
  // The running recording's transport when it records `serial`, else null.
  std::function<std::shared_ptr<RobotAsk>(const std::string& serial)> recording;
  // The map editor session, asked when no recording can answer.
  RobotAsk& editor;
};

struct Hooks {
  std::function<void()> map_changed;
  std::function<bool(const std::string& serial)> is_active;  // an active robot has this serial
  std::function<std::string(const std::string& serial)> label;
};

class YardMaps {
 public:
  YardMaps(storage::RecordStore& store, Sources sources, Hooks hooks, Clock& clock);
  YardMaps(const YardMaps&) = delete;
  YardMaps& operator=(const YardMaps&) = delete;

  Json robot_yard_map(const std::string& serial, double timeout = MAP_TIMEOUT_S);
  Json robot_plans(const std::string& serial, double timeout = PLANS_TIMEOUT_S);

  // For a robot whose recorder was just created: true when a "yard-map" fetch started; none
  // starts while the stored map is younger than STARTUP_MAP_SKIP_S. Like the resync, it stores
  // a map, and drops the map caches, only when it differs from the newest stored one.
  bool fetch_yard_map_soon(const config::Robot& robot);
  // After a successful map write: the map is asked for `delay` seconds on the clock after the
  // newest write, by one "yard-map-resync" thread per robot (a write while one waits pushes
  // it back), so a save of many changes costs one map read. True when one is pending.
  bool resync_yard_map(const std::string& serial, double delay = RESYNC_DELAY_S);

  std::size_t running() const { return jobs_.running(); }
  void stop() { jobs_.stop_all(); }

  struct RefreshTexts;

 private:
  std::shared_ptr<RobotAsk> recording(const std::string& serial) const;
  bool stored_recently(const std::string& serial, const std::string& label);
  // Asks for the map, stores it when it changed and then drops the map caches.
  void refresh(const std::string& serial, const std::string& label, const RefreshTexts& texts);
  void resync(const std::string& serial, const std::stop_token& stop);

  storage::RecordStore& store_;
  Sources sources_;
  Hooks hooks_;
  Clock& clock_;
  std::mutex resync_mutex_;
  std::map<std::string, double> resync_due_;  // serial -> monotonic time of its pending re-sync
  OneShots jobs_;                             // last: joined before the rest goes
};

}  // namespace corvale::yard_map
