/*
 * Wakes at a fixed interval, walks a snapshot of the recorders and restarts a running one that has
 * been silent too long. The per-key count and time in attempts_ feed needs_reconnect(), which
 * spaces the rebuilds out, and an exception from one recorder is logged without ending the round.
 */
#include "app/recording/supervisor.h"

#include <algorithm>
#include <cmath>

#include "app/base/log.h"

namespace corvale::supervisor {

Supervisor::Supervisor(const recorders::Table& recorders, Clock& clock) : recorders_(recorders), clock_(clock) {}

void Supervisor::run(std::stop_token stop) {
  while (clock_.sleep_for(SUPERVISE_INTERVAL_S, stop)) pass();
}

void Supervisor::pass() {
  for (const auto& [key, recorder] : recorders_.snapshot()) {
    try {
      look_at(key, *recorder);
    } catch (const std::exception& e) {
      log::named<"supervisor">()->error("{} could not be rebuilt: {}", key, e.what());
    }
  }
}

void Supervisor::look_at(const std::string& key, recorders::Recorder& recorder) {
  const recorders::Health health = recorder.health();
  if (!recorder.running() || health.state == recorders::STATE_RECORDING) {
    // Forgetting the entry resets the spacing: the next silence starts again at attempt 1, with no
    // earlier rebuild to wait for.
    attempts_.erase(key);
    return;
  }
  const auto found = attempts_.find(key);
  const int n = found == attempts_.end() ? 0 : found->second.n;
  const std::optional<double> since_last =
      found == attempts_.end() ? std::nullopt : std::optional<double>(clock_.monotonic() - found->second.at);
  if (!needs_reconnect(health.connected, health.seconds_since_message, recorder.uptime(), since_last, n)) return;
  // Stored before stop() and start(), so the attempt counts even when one of them throws. The
  // first rebuild stores n = 1, which the next check passes on as rebuilds so far.
  attempts_[key] = Attempt{n + 1, clock_.monotonic()};
  const std::string heard = health.seconds_since_message
                                ? " for " + std::to_string(static_cast<long long>(*health.seconds_since_message)) + "s"
                                : std::string(" at all");
  log::named<"supervisor">()->warn("{} has heard nothing{} ({}); rebuilding the connection, attempt {}", key, heard,
                                   health.connected ? "socket up" : "socket down", n + 1);
  recorder.stop();
  recorder.start(std::string(REBUILD_NOTE));
}

int Supervisor::attempts(const std::string& key) const {
  const auto found = attempts_.find(key);
  return found == attempts_.end() ? 0 : found->second.n;
}

}  // namespace corvale::supervisor
