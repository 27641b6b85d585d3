/*
 * Decides from elapsed times alone when to rebuild a connection and when to look for the robot
 * again. Each decision compares a time with a wait that doubles per attempt up to a ceiling.
 * Nothing is remembered here, so the caller counts the attempts and measures the times.
 */
#include "app/recording/recorder_service_rules.h"

#include <algorithm>
#include <cmath>

namespace corvale::recorder_service {

double reconnect_wait(int attempts) {
  return std::min(RECONNECT_EVERY_S * std::pow(2.0, std::max(0, attempts)), RECONNECT_MAX_S);
}

bool needs_reconnect(bool /*connected*/, std::optional<double> silence, double uptime, std::optional<double> since_last,
                     int attempts) {
  // The back-off comes first: with attempts 0, no rebuild within 300 s of the last one, however
  // long the silence.
  if (since_last && *since_last < reconnect_wait(attempts)) return false;
  if (!silence) return uptime >= DEAF_AFTER_S;
  return *silence >= SILENT_AFTER_S;
}

double rediscovery_wait(bool heard_ever, int attempts) {
  double base = heard_ever ? REDISCOVER_AFTER_S : SEARCH_AFTER_S;
  // Never heard: 90, 180, 360, 720, 1440, then 1800 s. Heard before: 600, 1200, then 1800 s.
  return std::min(base * std::pow(2.0, std::min(std::max(attempts, 0), 5)), REDISCOVER_MAX_S);
}

bool needs_rediscovery(std::string_view state, std::optional<double> silence, double uptime, int attempts,
                       std::optional<double> since_last) {
  if (state == STATE_RECORDING) return false;
  bool heard_ever = silence.has_value();
  // The last look restarts the wait; before any look it runs from the last message, or from the
  // start if none came.
  double waited = since_last ? *since_last : heard_ever ? *silence : uptime;
  return waited >= rediscovery_wait(heard_ever, attempts);
}

}  // namespace corvale::recorder_service
