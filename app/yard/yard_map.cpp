/*
 * Two kinds of background job, one after a recorder starts and one after an edit, end in the same
 * refresh(): fetch the map, store it if it differs, then call the map_changed hook. A failed fetch
 * or save, or an unchanged map, ends the job before the hook. Edits are gathered through
 * resync_due_, where an entry means that a thread is already waiting for that robot.
 */
#include "app/yard/yard_map.h"

#include <optional>

#include "app/base/log.h"

namespace corvale::yard_map {
// These layouts are formatted through fmt::runtime, so the compiler does not check them: the
// placeholders must match the arguments named beside each field, in that order.
struct YardMaps::RefreshTexts {
  std::string_view fetch_failed;  // label, error
  std::string_view store_failed;  // error
  std::string_view unchanged;     // label
  std::string_view stored;        // label
};

namespace {

constexpr YardMaps::RefreshTexts AFTER_START{
    "could not fetch the yard map for {} ({})", "could not store the yard map: {}",
    "yard map for {} unchanged; nothing to rebuild", "stored the yard map for {}"};
constexpr YardMaps::RefreshTexts AFTER_EDIT{
    "could not re-sync the yard map for {} ({})", "could not store the re-synced yard map: {}",
    "re-synced yard map for {} is unchanged", "re-synced the yard map for {} after an edit"};

}  // namespace

YardMaps::YardMaps(storage::RecordStore& store, Sources sources, Hooks hooks, Clock& clock)
    : store_(store), sources_(std::move(sources)), hooks_(std::move(hooks)), clock_(clock) {}

std::shared_ptr<RobotAsk> YardMaps::recording(const std::string& serial) const {
  // The source may be left unset; calling an empty std::function would throw, so that case reads
  // as no recording.
  return sources_.recording ? sources_.recording(serial) : nullptr;
}

Json YardMaps::robot_yard_map(const std::string& serial, double timeout) {
  // The shared pointer keeps the transport alive for the whole call. If it throws, the error goes
  // to the caller and the editor is not asked instead.
  if (std::shared_ptr<RobotAsk> transport = recording(serial)) return transport->fetch_map(serial, timeout);
  return sources_.editor.fetch_map(serial, timeout);
}

Json YardMaps::robot_plans(const std::string& serial, double timeout) {
  if (std::shared_ptr<RobotAsk> transport = recording(serial)) return transport->fetch_plans(serial, timeout);
  return sources_.editor.fetch_plans(serial, timeout);
}

bool YardMaps::stored_recently(const std::string& serial, const std::string& label) {
  std::optional<storage::MapSnapshot> stored;
  try {
    stored = store_.latest_map(serial);
  } catch (const std::exception& error) {
    log::named<"yard">()->warn("could not check for a stored yard map of {}: {}", label, error.what());
    return true;  // nothing is fetched on a read failure
  }
  if (!stored) return false;
  // A map dated in the future has no age and does not hold the fetch back.
  double age = clock_.wall() - stored->ts;
  // The wall clock is used because the stored time is a date; the re-sync deadlines use the
  // monotonic clock.
  return age >= 0 && age < STARTUP_MAP_SKIP_S;
}

bool YardMaps::fetch_yard_map_soon(const config::Robot& robot) {
  std::string serial = robot.serial;
  if (serial.empty()) return false;
  std::string label = robot.label();
  if (stored_recently(serial, label)) return false;
  // The serial and label are captured by value because the job can outlive the caller's robot.
  jobs_.start("yard-map", [this, serial, label](std::stop_token) { refresh(serial, label, AFTER_START); });
  return true;
}

void YardMaps::refresh(const std::string& serial, const std::string& label, const RefreshTexts& texts) {
  Json map;
  try {
    map = robot_yard_map(serial, MAP_TIMEOUT_S);
  } catch (const std::exception& error) {
    log::named<"yard">()->info(fmt::runtime(texts.fetch_failed), label, error.what());
    return;
  }
  bool changed = false;
  try {
    changed = store_.save_map_if_changed(map, serial);
  } catch (const std::exception& error) {
    log::named<"yard">()->warn(fmt::runtime(texts.store_failed), error.what());
    return;
  }
  if (!changed) {
    log::named<"yard">()->info(fmt::runtime(texts.unchanged), label);
    return;
  }
  log::named<"yard">()->info(fmt::runtime(texts.stored), label);
  hooks_.map_changed();
}

bool YardMaps::resync_yard_map(const std::string& serial, double delay) {
  if (serial.empty() || !hooks_.is_active(serial)) return false;
  {
    std::lock_guard lock(resync_mutex_);
    const bool waiting = resync_due_.contains(serial);
    // Writes at 100 s and 120 s with a delay of 30 s set the due time to 130 s, then 150 s. The
    // thread wakes at 130 s, finds 20 s left and sleeps again.
    resync_due_[serial] = clock_.monotonic() + delay;
    if (waiting) return true;
  }
  jobs_.start("yard-map-resync", [this, serial](std::stop_token stop) { resync(serial, stop); });
  return true;
}

void YardMaps::resync(const std::string& serial, const std::stop_token& stop) {
  for (;;) {
    double wait = 0.0;
    {
      std::lock_guard lock(resync_mutex_);
      wait = resync_due_[serial] - clock_.monotonic();
      if (wait <= 0.0) {
        // The due check and the erase share one lock, so a later write finds no entry and starts
        // its own thread instead of relying on this one.
        resync_due_.erase(serial);
        break;
      }
    }
    if (!clock_.sleep_for(wait, stop)) {
      std::lock_guard lock(resync_mutex_);
      // A stopped wait removes its entry, or later writes would count on a thread that has ended.
      resync_due_.erase(serial);
      return;
    }
  }
  // The lock is released by now, so new writes are not held up while the robot answers.
  refresh(serial, hooks_.label(serial), AFTER_EDIT);
}

}  // namespace corvale::yard_map
