// AlertEngine holds what is currently wrong with one robot and reports each problem once, when it
// starts: a rule true for its dwell fires one alert, which stays active while the condition keeps
// coming back and ends only after the condition has been false for the hysteresis time. What was
// raised survives a restart through a small state file; every raise, clear and acknowledgement
// is filed through the keep callback. Every operation of one engine is serialised by its own
// lock; the keep callback runs under it (engine lock, then the store's writer lock). Nothing
// here throws for a bad state file, an unwritable one or a failing keep: each is logged.
#pragma once

#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/alerts/alerts.h"
#include "app/base/clock.h"
#include "app/base/json.h"
#include "app/store/record_store.h"

namespace corvale::alerts {

inline constexpr double DEFAULT_CLEAR_AFTER_S = 120.0;
inline constexpr std::size_t SEEN_LIMIT = 40;
inline constexpr std::size_t RECENT_SHOWN = 25;
// The key of the test alert the simulate route holds; no rule has it, so evaluation never
// touches it.
inline constexpr std::string_view SIMULATED = "simulated";

struct Alert {
  std::string key;
  std::string label;
  std::string detail;  // the rule's sentence when it fired
  std::string severity;
  double at = 0.0;
  std::optional<double> cleared_at;
  std::optional<std::string> tag;  // the fault-code tag of the code it reported
  std::optional<double> acknowledged_at;
  std::uint64_t id = 0;  // tells a held test alert from a later one under the same key

  bool active() const { return !cleared_at; }
  bool acknowledged() const { return acknowledged_at.has_value(); }
  // {key, label, detail, severity, at, clearedAt, active, acknowledged, acknowledgedAt, tag}
  Json to_dict() const;
};

// Files one alert episode in the recording.
using Keep = std::function<void(const Alert&)>;
// Files through the store's record_alert under the serial.
Keep keeper(storage::RecordStore& store, storage::Serial serial);

// "critical" 0, "warning" 1, "info" 2, anything else 3.
int severity_rank(std::string_view severity);
// By severity, then newest first.
bool shown_before(const Json& a, const Json& b);

struct EngineOptions {
  std::map<std::string, bool> enabled;  // the owner's overrides of each rule's default_on
  std::set<std::string> muted;          // fault-code tags that raise nothing
  double silence_minutes = DEFAULT_SILENCE_MINUTES;
  double battery_percent = DEFAULT_BATTERY_PERCENT;
  std::map<std::string, double> times_minutes;  // dwell overrides
  double clear_after_s = DEFAULT_CLEAR_AFTER_S;
  std::size_t history_limit = 200;
  std::optional<std::filesystem::path> state_path;  // loaded at construction when it exists
  Keep keep;
};

class AlertEngine {
 public:
  explicit AlertEngine(EngineOptions options = {}, Clock& clock = system_clock());
  AlertEngine(const AlertEngine&) = delete;
  AlertEngine& operator=(const AlertEngine&) = delete;

  // False for a key that is no rule; else the owner's override or the rule's default.
  bool is_on(std::string_view key) const;
  // The alerts that started in this pass, in RULES order.
  std::vector<Alert> evaluate(const State& state, std::optional<double> now = std::nullopt);
  // Stamps the active alert of `key` (every active alert when absent); the number stamped.
  int acknowledge(const std::optional<std::string>& key = std::nullopt, std::optional<double> now = std::nullopt);
  // Ends the active alert of `key`, if any, and files it.
  void clear(const std::string& key, std::optional<double> now = std::nullopt);
  // Ends every active alert that reported `tag` (just muted).
  void clear_tag(const std::string& tag, std::optional<double> now = std::nullopt);
  // The host slept: both timers measure only the time the service was watching.
  void slept(double seconds);

  // The owner's settings, replaced on every save.
  void set_enabled(std::map<std::string, bool> enabled);
  void set_muted(std::set<std::string> muted);
  void set_limits(double silence_minutes, double battery_percent);
  void set_times(const std::map<std::string, double>& minutes);

  // {active, recent, rules, silenceMinutes, batteryPercent, faultCodes}
  Json snapshot() const;
  // The active alerts, as to_dict.
  std::vector<Json> active_alerts() const;
  // The newest alerts of the history, newest first, as to_dict.
  std::vector<Json> recent(std::size_t count = RECENT_SHOWN) const;
  std::map<std::string, double> seen() const;
  std::set<std::string> muted() const;

  // The state file's object, and the same taken back (malformed entries skipped).
  Json state_payload() const;
  void restore(const Json& data);

  // Holds a test alert under its own key, neither filed nor saved; gives it its identity.
  Alert hold_test_alert(Alert alert);
  // Ends it when the alert held under its key is still that very one.
  void end_test_alert(const Alert& alert, std::optional<double> now = std::nullopt);

 private:
  mutable std::mutex mutex_;
  Clock& clock_;
  EngineOptions options_;
  std::map<std::string, double> times_s_;
  std::map<std::string, Alert> active_;
  std::deque<Alert> history_;
  std::map<std::string, double> seen_;
  std::map<std::string, double> pending_since_;
  std::map<std::string, double> false_since_;
  bool dirty_ = false;

  double now_or(std::optional<double> now) const { return now ? *now : clock_.wall(); }
  bool is_on_locked(std::string_view key) const;
  void note_codes(const State& state, double now);
  std::optional<Alert> step(const Rule& rule, const State& state, double now);
  void clear_locked(const std::string& key, double now);
  void file(const Alert& alert);
  void load();
  void save();
  Json payload_locked() const;
  void restore_locked(const Json& data);
};

}  // namespace corvale::alerts
