// The recorder supervisor: rebuilds the connection of a running recorder whose robot has gone
// silent, since the robot is reached through the maker's cloud and a new connection is the only
// remedy; a stopped recorder is never started. One supervisor per server; run() on the
// "supervisor" thread, pass() from tests; not safe to call both at once.
#pragma once

#include <map>
#include <optional>
#include <stop_token>
#include <string>

#include "app/base/clock.h"
#include "app/recording/recorder_service_rules.h"
#include "app/recording/recorders.h"

namespace corvale::supervisor {

// The rule and its periods are the recorder service's own.
using recorder_service::needs_reconnect;
using recorder_service::SUPERVISE_INTERVAL_S;
inline constexpr std::string_view REBUILD_NOTE = "reconnected after silence";

class Supervisor {
 public:
  Supervisor(const recorders::Table& recorders, Clock& clock);
  Supervisor(const Supervisor&) = delete;
  Supervisor& operator=(const Supervisor&) = delete;

  // One round over a snapshot of the recorders. One whose robot was never heard 120 s after
  // the start, or nothing for 900 s, is rebuilt, the next rebuild no sooner than
  // reconnect_wait(rebuilds so far): 600 s, 1200 s, then 1800 s. One recorder's failure never
  // ends the round.
  void pass();
  // Waits SUPERVISE_INTERVAL_S between passes until `stop`.
  void run(std::stop_token stop);
  // Rebuilds so far of the recorder under `key` (0 when forgotten).
  int attempts(const std::string& key) const;

 private:
  struct Attempt {
    int n = 0;
    double at = 0;
  };
  void look_at(const std::string& key, recorders::Recorder& recorder);

  const recorders::Table& recorders_;
  Clock& clock_;
  std::map<std::string, Attempt> attempts_;
};

}  // namespace corvale::supervisor
