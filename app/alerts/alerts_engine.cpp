/*
 * Turns repeated readings of one robot into alerts that fire once and end once. Each pass of
 * evaluate sends the rules through step, which keeps two start times per rule, one for how long
 * its condition has held and one for how long it has been false, and moves alerts in and out of
 * the active map. History holds separate copies, joined to the active ones by id. Public methods
 * take the mutex and the private helpers expect it held; it is not recursive, so neither a helper
 * nor the keep callback may call a public method. Saving follows changes to alerts, not each pass.
 */
#include "app/alerts/alerts_engine.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <fstream>
#include <sstream>

#include "app/alerts/alerts_codes.h"
#include "app/alerts/readings.h"
#include "app/base/atomic_file.h"
#include "app/base/json_text.h"
#include "app/base/log.h"

namespace corvale::alerts {
namespace {

const auto& logger() { return log::named<"alerts">(); }

Json optional_json(const std::optional<double>& value) { return value ? Json(*value) : Json(nullptr); }

// Rejects NaN and infinity as well as non-numbers, so the comparisons made with these times stay
// well ordered.
std::optional<double> time_of(const Json& value) {
  if (!value.is_number()) return std::nullopt;
  const double v = value.get<double>();
  return std::isfinite(v) ? std::optional<double>(v) : std::nullopt;
}

// Settings arrive in minutes while the timers run in seconds: an override of 5 becomes 300.
std::map<std::string, double> to_seconds(const std::map<std::string, double>& minutes) {
  std::map<std::string, double> seconds;
  for (const auto& [key, value] : minutes) seconds[key] = value * 60.0;
  return seconds;
}

// Ids start at 1 and are shared by all engines in the process, so an Alert still at its default id
// of 0 matches no issued one.
std::uint64_t next_id() {
  static std::atomic<std::uint64_t> counter{0};
  return ++counter;
}

}  // namespace

Json Alert::to_dict() const {
  return Json{{"key", key},
              {"label", label},
              {"detail", detail},
              {"severity", severity},
              {"at", at},
              {"clearedAt", optional_json(cleared_at)},
              {"active", active()},
              {"acknowledged", acknowledged()},
              {"acknowledgedAt", optional_json(acknowledged_at)},
              {"tag", tag ? Json(*tag) : Json(nullptr)}};
}

// The returned callback holds the store by reference, so the store must outlive the engine that
// keeps it; the serial is owned by the callback.
Keep keeper(storage::RecordStore& store, storage::Serial serial) {
  return [&store, serial = std::move(serial)](const Alert& alert) {
    store.record_alert(serial, alert.key, alert.label, alert.detail, alert.severity, alert.at, alert.cleared_at,
                       alert.acknowledged_at);
  };
}

int severity_rank(std::string_view severity) {
  if (severity == CRITICAL) return 0;
  if (severity == WARNING) return 1;
  if (severity == INFO) return 2;
  return 3;
}

// A missing or non-text severity ranks last, and an unreadable time counts as 0, so such an alert
// sorts as the oldest of its severity. Equal alerts compare false both ways, as a sort needs.
bool shown_before(const Json& a, const Json& b) {
  const auto severity = [](const Json& alert) {
    const Json& value = member_or_null(alert, "severity");
    return severity_rank(value.is_string() ? value.get<std::string>() : "");
  };
  const auto at = [](const Json& alert) { return time_of(member_or_null(alert, "at")).value_or(0.0); };
  if (severity(a) != severity(b)) return severity(a) < severity(b);
  return at(a) > at(b);
}

// The saved state is loaded without the lock, which is fine because no other thread can reach the
// engine before its constructor returns.
AlertEngine::AlertEngine(EngineOptions options, Clock& clock) : clock_(clock), options_(std::move(options)) {
  times_s_ = to_seconds(options_.times_minutes);
  if (options_.state_path) load();
}

bool AlertEngine::is_on(std::string_view key) const {
  std::lock_guard lock(mutex_);
  return is_on_locked(key);
}

// The rule lookup comes first, so an override stored for a key that is no rule cannot turn it on.
bool AlertEngine::is_on_locked(std::string_view key) const {
  const Rule* rule = by_key(key);
  if (!rule) return false;
  auto found = options_.enabled.find(std::string(key));
  return found == options_.enabled.end() ? rule->default_on : found->second;
}

// Remembers when each code was last present. Muted codes are recorded too, since muting is not
// consulted here.
void AlertEngine::note_codes(const State& state, double now) {
  for (const auto& fields : {std::span<const CodedField>(ERROR_FIELDS), std::span<const CodedField>(HARDWARE_FIELDS)}) {
    for (const CodedField& coded : fields) {
      const auto& value = state.get(coded.field);
      if (readings::truthy(value)) seen_[code_tag(coded.field, value)] = now;
    }
  }
  // Past the limit only the newest 40 tags stay; with 41, the one seen longest ago goes. The early
  // return also guarantees that the loop below has enough entries to index.
  if (seen_.size() <= SEEN_LIMIT) return;
  std::vector<std::pair<double, std::string>> by_time;
  for (const auto& [tag, at] : seen_) by_time.emplace_back(at, tag);
  std::sort(by_time.begin(), by_time.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  seen_.clear();
  for (std::size_t i = 0; i < SEEN_LIMIT; ++i) seen_[by_time[i].second] = by_time[i].first;
}

std::vector<Alert> AlertEngine::evaluate(const State& input, std::optional<double> when) {
  std::lock_guard lock(mutex_);
  const double now = now_or(when);
  // Works on a copy so the owner's settings can be filled in without changing the caller's state;
  // a value the caller already set wins.
  State state = input;
  if (!state.has("_silence_minutes")) state.set("_silence_minutes", options_.silence_minutes);
  if (!state.has("_battery_threshold")) state.set("_battery_threshold", options_.battery_percent);
  // step dereferences state.muted without a check, so it has to be filled before any rule runs.
  if (!state.muted) state.muted = options_.muted;
  note_codes(state, now);
  std::vector<Alert> fired;
  for (const Rule& rule : RULES) {
    if (auto alert = step(rule, state, now)) fired.push_back(std::move(*alert));
  }
  // New sightings and false timers alone do not cause a write; they are stored along with the next
  // raise, clear or acknowledgement.
  if (!fired.empty() || dirty_) {
    dirty_ = false;
    save();
  }
  return fired;
}

// Advances one rule by one pass and returns an alert only in the pass where it starts. At most one
// of the rule's two timers is running when it returns normally from the condition.
std::optional<Alert> AlertEngine::step(const Rule& rule, const State& state, double now) {
  const std::string key(rule.key);
  // Switching a rule off ends its alert at once, without the hysteresis, and forgets both timers,
  // so switching it on again starts a fresh dwell.
  if (!is_on_locked(key)) {
    clear_locked(key, now);
    pending_since_.erase(key);
    false_since_.erase(key);
    return std::nullopt;
  }
  std::optional<std::string> sentence;
  try {
    sentence = condition(key)(state, now);
  } catch (const std::exception& e) {
    // A rule that throws is taken as neither true nor false: its timers and any active alert stay
    // as they were.
    logger()->error("alert rule {} failed: {}", key, e.what());
    return std::nullopt;
  }
  if (!sentence) {
    // A single false pass restarts the dwell, while ending an alert takes an unbroken false
    // stretch. With 120 s, false at 200 and true at 290 keeps the alert; false again from 300 ends
    // it at the first pass at or after 420.
    pending_since_.erase(key);
    const double since = false_since_.try_emplace(key, now).first->second;
    if (now - since >= options_.clear_after_s) {
      clear_locked(key, now);
      false_since_.erase(key);
    }
    return std::nullopt;
  }
  false_since_.erase(key);
  // try_emplace keeps the first time already stored, so this is when the unbroken true stretch
  // began. With a dwell of 60 s and a start at 100, the alert fires at the first pass at or after
  // 160.
  const double since = pending_since_.try_emplace(key, now).first->second;
  auto override_time = times_s_.find(key);
  const double dwell = override_time != times_s_.end() ? override_time->second : rule.dwell_s;
  // The active check is what makes an alert fire once; the detail text therefore stays the
  // sentence of the firing pass even if the condition later words it differently.
  if (now - since < dwell || active_.contains(key)) return std::nullopt;
  Alert alert;
  alert.key = key;
  alert.label = rule.label;
  alert.detail = *sentence;
  alert.severity = rule.severity;
  alert.at = now;
  // The tag is what lets clear_tag find this alert later; an alert with no matching code stays
  // untagged.
  if (auto matched = matched_code(key, state, *state.muted)) alert.tag = matched->first;
  alert.id = next_id();
  active_[key] = alert;
  history_.push_back(alert);
  while (history_.size() > options_.history_limit) history_.pop_front();
  file(alert);
  logger()->info("alert: {} \u2014 {}", alert.label, alert.detail);
  return alert;
}

// A failing keep is logged and swallowed, so the alert is still raised, cleared or acknowledged in
// memory.
void AlertEngine::file(const Alert& alert) {
  if (!options_.keep) return;
  try {
    options_.keep(alert);
  } catch (const std::exception& e) {
    logger()->debug("could not file the alert {}: {}", alert.key, e.what());
  }
}

// Files the alert a second time, now with its end time, and only marks the state dirty; the caller
// or a later pass writes it. The true timer is left alone, so a condition that has already held
// its dwell fires again at the next pass.
void AlertEngine::clear_locked(const std::string& key, double now) {
  auto found = active_.find(key);
  if (found == active_.end()) return;
  Alert alert = std::move(found->second);
  active_.erase(found);
  alert.cleared_at = now;
  dirty_ = true;
  for (auto& kept : history_) {
    if (kept.id == alert.id) kept.cleared_at = now;
  }
  file(alert);
  logger()->info("alert cleared: {}", alert.label);
}

void AlertEngine::clear(const std::string& key, std::optional<double> now) {
  std::lock_guard lock(mutex_);
  clear_locked(key, now_or(now));
}

void AlertEngine::clear_tag(const std::string& tag, std::optional<double> when) {
  std::lock_guard lock(mutex_);
  const double now = now_or(when);
  // Keys are collected first because clear_locked erases from the map being walked.
  std::vector<std::string> keys;
  for (const auto& [key, alert] : active_) {
    if (alert.tag == tag) keys.push_back(key);
  }
  for (const auto& key : keys) clear_locked(key, now);
  if (dirty_) {
    dirty_ = false;
    save();
  }
}

// Acknowledging again overwrites the earlier time. The alert stays active, and the history copy is
// stamped through its id.
int AlertEngine::acknowledge(const std::optional<std::string>& key, std::optional<double> when) {
  std::lock_guard lock(mutex_);
  const double now = now_or(when);
  int count = 0;
  for (auto& [k, alert] : active_) {
    if (key && k != *key) continue;
    alert.acknowledged_at = now;
    for (auto& kept : history_) {
      if (kept.id == alert.id) kept.acknowledged_at = now;
    }
    // The simulated alert is stamped and counted like the others but kept out of the recording.
    if (k != SIMULATED) file(alert);
    ++count;
  }
  if (count > 0) save();
  return count;
}

// Moves both kinds of start time forward by the sleep. A condition true since 1000, after 3600 s
// asleep, counts from 4600, so a pass at 4700 sees 100 s and not 3700.
void AlertEngine::slept(double seconds) {
  if (seconds <= 0) return;
  std::lock_guard lock(mutex_);
  for (auto& [key, since] : pending_since_) since += seconds;
  for (auto& [key, since] : false_since_) since += seconds;
}

// Takes effect at the next evaluate, where step ends the alerts of rules now switched off.
void AlertEngine::set_enabled(std::map<std::string, bool> enabled) {
  std::lock_guard lock(mutex_);
  options_.enabled = std::move(enabled);
}

void AlertEngine::set_muted(std::set<std::string> muted) {
  std::lock_guard lock(mutex_);
  options_.muted = std::move(muted);
}

void AlertEngine::set_limits(double silence_minutes, double battery_percent) {
  std::lock_guard lock(mutex_);
  options_.silence_minutes = silence_minutes;
  options_.battery_percent = battery_percent;
}

// Replaces all overrides, so a key left out falls back to its rule's own dwell. Running timers are
// kept: a condition true for 300 s fires at the next pass if its time drops from 10 minutes to 5.
void AlertEngine::set_times(const std::map<std::string, double>& minutes) {
  std::lock_guard lock(mutex_);
  options_.times_minutes = minutes;
  times_s_ = to_seconds(minutes);
}

std::vector<Json> AlertEngine::active_alerts() const {
  std::lock_guard lock(mutex_);
  std::vector<Json> list;
  for (const auto& [key, alert] : active_) list.push_back(alert.to_dict());
  // The map yields alerts in key order, and the stable sort keeps that order among equals, so the
  // list does not jump between calls.
  std::stable_sort(list.begin(), list.end(), shown_before);
  return list;
}

std::vector<Json> AlertEngine::recent(std::size_t count) const {
  std::lock_guard lock(mutex_);
  std::vector<Json> list;
  for (auto it = history_.rbegin(); it != history_.rend() && list.size() < count; ++it) list.push_back(it->to_dict());
  return list;
}

std::map<std::string, double> AlertEngine::seen() const {
  std::lock_guard lock(mutex_);
  return seen_;
}

std::set<std::string> AlertEngine::muted() const {
  std::lock_guard lock(mutex_);
  return options_.muted;
}

Json AlertEngine::snapshot() const {
  // These two calls take the mutex themselves, so they must come before the lock below or the
  // thread would deadlock.
  const auto active = active_alerts();
  const auto kept = recent();
  std::lock_guard lock(mutex_);
  Json rules = Json::array();
  for (const Rule& rule : RULES) {
    rules.push_back({{"key", rule.key},
                     {"label", rule.label},
                     {"why", rule.why},
                     {"severity", rule.severity},
                     {"enabled", is_on_locked(rule.key)},
                     {"dwellSeconds", rule.dwell_s}});
  }
  return Json{{"active", Json(active)},
              {"recent", Json(kept)},
              {"rules", rules},
              {"silenceMinutes", options_.silence_minutes},
              {"batteryPercent", options_.battery_percent},
              {"faultCodes", fault_code_list(seen_, options_.muted)}};
}

// The true timers are not saved, so after a restart a pending condition has to hold for its whole
// dwell again.
Json AlertEngine::payload_locked() const {
  Json active = Json::object();
  for (const auto& [key, alert] : active_) {
    if (!by_key(key)) continue;  // a held test alert does not outlive the process
    active[key] = {{"label", alert.label},
                   {"detail", alert.detail},
                   {"severity", alert.severity},
                   {"at", alert.at},
                   {"acknowledgedAt", optional_json(alert.acknowledged_at)},
                   {"tag", alert.tag ? Json(*alert.tag) : Json(nullptr)}};
  }
  Json false_since = Json::object();
  for (const auto& [key, at] : false_since_) false_since[key] = at;
  Json seen = Json::object();
  for (const auto& [tag, at] : seen_) seen[tag] = at;
  return Json{{"active", active}, {"falseSince", false_since}, {"seenCodes", seen}};
}

Json AlertEngine::state_payload() const {
  std::lock_guard lock(mutex_);
  return payload_locked();
}

void AlertEngine::restore(const Json& data) {
  std::lock_guard lock(mutex_);
  restore_locked(data);
}

// Merges into what the engine already holds, and checks each entry by itself so one bad entry does
// not cost the others.
void AlertEngine::restore_locked(const Json& data) {
  if (!data.is_object()) return;
  int restored = 0;
  const Json& active = member_or_null(data, "active");
  if (active.is_object()) {
    for (const auto& [key, entry] : active.items()) {
      if (!by_key(key) || !entry.is_object()) continue;
      const Json& label = member_or_null(entry, "label");
      const Json& detail = member_or_null(entry, "detail");
      const Json& severity = member_or_null(entry, "severity");
      const auto at = time_of(member_or_null(entry, "at"));
      if (!label.is_string() || !detail.is_string() || !severity.is_string() || !at) continue;
      Alert alert;
      alert.key = key;
      alert.label = label.get<std::string>();
      alert.detail = detail.get<std::string>();
      alert.severity = severity.get<std::string>();
      alert.at = *at;
      // A stored time of 0 is read as not acknowledged.
      if (auto acknowledged = time_of(member_or_null(entry, "acknowledgedAt")); acknowledged && *acknowledged != 0) {
        alert.acknowledged_at = acknowledged;
      }
      const Json& tag = member_or_null(entry, "tag");
      if (tag.is_string() && !tag.get<std::string>().empty()) alert.tag = tag.get<std::string>();
      // Ids are not saved, so a restored alert gets a new one. It enters the active map but not
      // the history, so recent does not list it.
      alert.id = next_id();
      active_[key] = std::move(alert);
      ++restored;
    }
  }
  const Json& seen = member_or_null(data, "seenCodes");
  if (seen.is_object()) {
    for (const auto& [tag, at] : seen.items()) {
      if (auto time = time_of(at); time && tag_ok(tag)) seen_[tag] = *time;
    }
  }
  const Json& false_since = member_or_null(data, "falseSince");
  if (false_since.is_object()) {
    for (const auto& [key, at] : false_since.items()) {
      if (auto time = time_of(at); time && by_key(key)) false_since_[key] = *time;
    }
  }
  if (restored > 0) logger()->info("restored {} alert(s) already raised before the restart", restored);
}

void AlertEngine::load() {
  const auto& path = *options_.state_path;
  try {
    std::ifstream file(path, std::ios::binary);
    if (!file) {
      // A missing file is the normal first start and passes silently; one that exists but will not
      // open is thrown to the handler below to be logged.
      if (std::filesystem::exists(path)) throw std::runtime_error("cannot open " + path.string());
      return;
    }
    std::stringstream text;
    text << file.rdbuf();
    restore_locked(json_text::parse(text.str()));
  } catch (const std::exception& e) {
    logger()->debug("could not read alert state: {}", e.what());
  }
}

void AlertEngine::save() {
  if (!options_.state_path) return;
  try {
    std::filesystem::create_directories(options_.state_path->parent_path());
    atomic_file::write(*options_.state_path, json_text::compact(payload_locked()));
  } catch (const std::exception& e) {
    logger()->debug("could not write alert state: {}", e.what());
  }
}

// A second test under the same key replaces the first and gets its own id.
Alert AlertEngine::hold_test_alert(Alert alert) {
  std::lock_guard lock(mutex_);
  alert.id = next_id();
  active_[alert.key] = alert;
  history_.push_back(alert);
  while (history_.size() > options_.history_limit) history_.pop_front();
  return alert;
}

void AlertEngine::end_test_alert(const Alert& alert, std::optional<double> now) {
  std::lock_guard lock(mutex_);
  auto found = active_.find(alert.key);
  // If test 7 was replaced by test 8, ending 7 does nothing and 8 stays held.
  if (found == active_.end() || found->second.id != alert.id) return;
  const double at = now_or(now);
  for (auto& kept : history_) {
    if (kept.id == alert.id) kept.cleared_at = at;
  }
  active_.erase(found);
}

}  // namespace corvale::alerts
