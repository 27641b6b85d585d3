/*
 * Runs the background pass that evaluates alerts for each watched robot, delivers them, and halts
 * a robot that left its map if the settings ask for it. Each pass feeds stored state to that
 * robot's engine, sends what comes out to the page and to the configured channels, and records the
 * outcome. Deliveries that had to wait stay in waiting_ until a later retry corrects their record.
 * Engines, the notifier, channel notices, map zones and the awake time each have their own mutex,
 * as other threads may ask for them; waiting_ and stopped_at_ are used without one by the steps of
 * the pass.
 */
#include "app/service/alert_loop.h"

#include <algorithm>
#include <cctype>

#include "app/backup/moveto.h"
#include "app/base/log.h"
#include "app/mapping/homeward_history.h"
#include "app/service/alert_state.h"
#include "app/store/reads/job_state.h"

namespace corvale::alert_loop {
namespace {

const auto& logger() { return log::named<"alerts">(); }

// An empty serial means no particular robot was named, and becomes a default Serial rather than
// one holding empty text.
storage::Serial serial_of(const std::string& serial) {
  return serial.empty() ? storage::Serial() : storage::Serial(serial);
}

// any_waiting and settle_retries look these fields up by name, so the keys must stay in step with
// them.
Json rows_of(const std::vector<notify::Delivery>& deliveries) {
  Json rows = Json::array();
  for (const auto& d : deliveries) rows.push_back({{"channel", d.channel}, {"ok", d.ok}, {"detail", d.detail}});
  return rows;
}

// A waiting delivery is recognised by its detail text being exactly WAITING_NOTE; there is no
// separate flag in the row.
bool any_waiting(const Json& rows) {
  return std::any_of(rows.begin(), rows.end(),
                     [](const Json& row) { return row.value("detail", "") == notify::WAITING_NOTE; });
}

// Entries of the wrong type are passed over one by one, so a damaged setting leaves the engine's
// default for that key and does not disturb the rest.
alerts::EngineOptions engine_options(const config::Settings& s) {
  alerts::EngineOptions options;
  if (s.alert_rules.is_object()) {
    for (const auto& [key, on] : s.alert_rules.items()) {
      if (on.is_boolean()) options.enabled[key] = on.get<bool>();
    }
  }
  if (s.alert_muted_codes.is_array()) {
    for (const auto& tag : s.alert_muted_codes) {
      if (tag.is_string()) options.muted.insert(tag.get<std::string>());
    }
  }
  options.silence_minutes = s.alert_silence_minutes;
  options.battery_percent = s.alert_battery_percent;
  if (s.alert_times.is_object()) {
    for (const auto& [key, minutes] : s.alert_times.items()) {
      if (minutes.is_number()) options.times_minutes[key] = minutes.get<double>();
    }
  }
  return options;
}

}  // namespace

std::string state_file_name(const std::string& serial) {
  std::string tag = serial.empty() ? "default" : serial;
  for (char& c : tag) {
    // Keeps the name free of path separators: "AB:12/3" gives "AB-12-3.json". The cast matters
    // because isalnum is undefined for negative char values.
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '-';
  }
  return tag + ".json";
}

// Joins the changes with "; ". A module without an old version is worded as a first attachment,
// and one closing hint covers all such modules however many there are.
std::string firmware_detail(const std::vector<firmware::Change>& changes) {
  std::string detail;
  bool first_attachment = false;
  for (const auto& change : changes) {
    if (!detail.empty()) detail += "; ";
    if (!change.old_version) {
      first_attachment = true;
      detail += change.label + ": now " + change.new_version + " (first time this module has been attached)";
    } else {
      detail += change.label + ": " + *change.old_version + " \u2192 " + change.new_version;
    }
  }
  if (first_attachment) detail += ". If you just attached this module for the first time, you can ignore this.";
  return detail;
}

// screen_ is separate from the notifier's channels, so alerts reach the page even when the screen
// channel is off in the settings. The host counts as awake from construction until a gap says
// otherwise.
AlertLoop::AlertLoop(Parts parts)
    : parts_(std::move(parts)),
      screen_(std::make_shared<notify::ScreenChannel>(false, nullptr, 25, parts_.clock)),
      awake_since_(parts_.clock.wall()) {
  notifier_ = build_notifier();
}

// The worker uses `this`, so it has to be joined before the members go away.
AlertLoop::~AlertLoop() { stop(); }

void AlertLoop::start() {
  // Joins a worker that is already running, so a second start cannot leave two passes going at
  // once.
  stop();
  thread_ = Worker("alerts", [this](std::stop_token stop) { run(stop); });
}

void AlertLoop::stop() {
  thread_ = Worker();  // the running one is asked to stop and joined
}

void AlertLoop::run(std::stop_token stop) {
  // sleep_for returns false when a stop is requested, which ends the thread without waiting out
  // the interval.
  if (!parts_.clock.sleep_for(FIRST_PASS_S, stop)) return;
  // Restarting the count makes the first pass after a start a firmware pass.
  firmware_count_ = 0;
  while (!stop.stop_requested()) {
    pass();
    if (!parts_.clock.sleep_for(PASS_S, stop)) return;
  }
}

// Engines ---------------------------------------------------------------------------------

AlertLoop::Engines AlertLoop::engines() {
  // Returns a copy, so the caller can go through the engines without holding the lock.
  std::lock_guard lock(alert_mutex_);
  return {engines_.begin(), engines_.end()};
}

AlertLoop::Engine AlertLoop::engine_for(const std::string& serial) {
  // Held over both the lookup and the insert, so two threads asking for the same new robot get one
  // engine and one state file. The settings are read when the engine is created; a later call
  // returns it as it is.
  std::lock_guard lock(alert_mutex_);
  if (auto found = engines_.find(serial); found != engines_.end()) return found->second;
  alerts::EngineOptions options = engine_options(parts_.settings.copy());
  options.state_path = parts_.data_dir / ALERTS_FOLDER / state_file_name(serial);
  options.keep = alerts::keeper(parts_.store, serial_of(serial));
  auto engine = std::make_shared<alerts::AlertEngine>(std::move(options), parts_.clock);
  engines_.emplace(serial, engine);
  return engine;
}

std::vector<std::string> AlertLoop::watched_serials() {
  if (parts_.hooks.watched_serials) return parts_.hooks.watched_serials();
  // One empty serial stands for the single unnamed robot: it gets the default Serial and the state
  // file default.json.
  return {""};
}

std::string AlertLoop::robot_name(const std::string& serial) {
  if (parts_.hooks.robot_name) return parts_.hooks.robot_name(serial);
  return serial.empty() ? "the robot" : serial;
}

// Channels --------------------------------------------------------------------------------

std::shared_ptr<notify::Notifier> AlertLoop::build_notifier() {
  // One copy serves the whole build, so a save in the middle cannot mix old and new settings. A
  // channel that is switched on but lacks its topic, host or recipient is left out.
  const config::Settings s = parts_.settings.copy();
  std::vector<std::shared_ptr<notify::Channel>> channels;
  if (s.notify_screen) {
    channels.push_back(std::make_shared<notify::ScreenChannel>(s.notify_toast, nullptr, 25, parts_.clock));
  }
  if (s.notify_ntfy && !s.ntfy_topic.empty()) {
    channels.push_back(std::make_shared<notify::NtfyChannel>(s.ntfy_topic, s.ntfy_server));
  }
  if (s.notify_email && !s.smtp_host.empty() && !s.smtp_to.empty()) {
    notify::EmailSettings email;
    email.host = s.smtp_host;
    email.port = static_cast<int>(s.smtp_port);
    email.username = s.smtp_username;
    email.password = s.smtp_password;
    email.to_address = s.smtp_to;
    email.use_tls = s.smtp_tls;
    email.helo = s.smtp_helo;
    channels.push_back(std::make_shared<notify::EmailChannel>(
        std::move(email), parts_.hooks.mail ? parts_.hooks.mail : notify::EmailChannel::Sender(smtp_client::send)));
  }
  return std::make_shared<notify::Notifier>(std::move(channels), parts_.hooks.online, parts_.clock);
}

std::shared_ptr<notify::Notifier> AlertLoop::notifier() {
  // Hands out shared ownership, so a send in progress keeps its notifier alive when a rebuild
  // replaces it.
  std::lock_guard lock(notifier_mutex_);
  return notifier_;
}

std::shared_ptr<notify::Notifier> AlertLoop::rebuild_notifier() {
  // Built before taking the lock, so other threads are held up only for the swap itself.
  auto fresh = build_notifier();
  std::lock_guard lock(notifier_mutex_);
  // The queue moves over, so a settings save while offline loses no waiting alert; the channels
  // switched off meanwhile settle their items with their own sentence.
  fresh->adopt_pending(notifier_->take_pending());
  notifier_ = fresh;
  return fresh;
}

void AlertLoop::notify(const std::string& title, const std::string& body, const std::string& severity) {
  // A failure is logged and goes no further, so a caller reporting something does not fail because
  // the report did.
  try {
    notifier()->send(title, body, severity);
  } catch (const std::exception& e) {
    logger()->warn("could not send a notice: {}", e.what());
  }
}

void AlertLoop::show_on_page(const std::string& title, const std::string& body, const std::string& severity) {
  screen_->send(title, body, severity);
}

// The pages hear of a broken channel as of an alert: the map page's banner and the phone view
// draw the alerts they are given, and read no other list.
void AlertLoop::announce_broken_channels() {
  const std::shared_ptr<notify::Notifier> current = notifier();
  const std::vector<notify::Broken> announced = current->report_broken_channels();
  const std::vector<notify::Broken> broken = current->broken();
  const double now = parts_.clock.wall();
  std::lock_guard lock(notices_mutex_);
  // Notices are kept per channel, so a new announcement replaces the old entry and with it any
  // acknowledgement.
  for (const auto& row : announced) {
    const notify::Notice notice = notify::broken_notice(row);
    screen_->send(notice.title, notice.body, "warning");
    alerts::Alert alert;
    alert.key = std::string(NOTICE_KEY) + row.channel;
    alert.label = notice.title;
    alert.detail = notice.body;
    alert.severity = "warning";
    alert.at = now;
    notices_[row.channel] = alert;
  }
  forget_mended_locked(broken);
}

// Call with notices_mutex_ held. A notice whose channel is no longer in `broken` is removed.
void AlertLoop::forget_mended_locked(const std::vector<notify::Broken>& broken) {
  std::erase_if(notices_, [&broken](const auto& entry) {
    return std::none_of(broken.begin(), broken.end(), [&entry](const auto& row) { return row.channel == entry.first; });
  });
}

std::vector<Json> AlertLoop::channel_notices() {
  // Asked afresh, so a channel that delivered (or a notifier rebuilt by a save) clears at once.
  const std::vector<notify::Broken> broken = notifier()->broken();
  std::lock_guard lock(notices_mutex_);
  forget_mended_locked(broken);
  std::vector<Json> list;
  for (const auto& [channel, notice] : notices_) list.push_back(notice.to_dict());
  return list;
}

// Without a key all notices are stamped. Acknowledging does not remove a notice, which goes once
// its channel works again, and one that was stamped before is stamped and counted again.
int AlertLoop::acknowledge_notices(const std::optional<std::string>& key) {
  const double now = parts_.clock.wall();
  std::lock_guard lock(notices_mutex_);
  int stamped = 0;
  for (auto& [channel, notice] : notices_) {
    if (key && notice.key != *key) continue;
    notice.acknowledged_at = now;
    ++stamped;
  }
  return stamped;
}

// The pass ----------------------------------------------------------------------------------

alerts::State AlertLoop::alert_state(const std::string& serial) {
  const config::Settings settings = parts_.settings.copy();
  alert_state::Known known;
  known.now = parts_.clock.wall();
  known.housekeeping = parts_.store.housekeeping();
  known.awake_since = host_awake_since();
  if (parts_.hooks.sign_in_problem) known.sign_in_problem = parts_.hooks.sign_in_problem(serial);
  // Feet are the fallback: any unit setting other than "metric" selects them.
  known.feet = settings.units != "metric";
  if (settings.alert_times.is_object()) {
    auto time = settings.alert_times.find("not_getting_home");
    if (time != settings.alert_times.end() && time->is_number()) known.homeward_minutes = time->get<double>();
  }
  // Docks, rings and the active program are passed as functions, so each is looked up when the
  // state builder calls for it. They hold the serial by value and `this` by pointer, so they must
  // not outlive the loop.
  known.docks = [this, serial] { return mapping::dock_positions(parts_.store, serial_of(serial)); };
  known.rings = [this] { return map_zones(); };
  if (parts_.hooks.active_program) {
    known.scheduler_program = [this, serial] { return parts_.hooks.active_program(serial); };
  }
  return alert_state::build(parts_.store, serial, known);
}

std::vector<boundary::Ring> AlertLoop::map_zones() {
  // The monotonic clock keeps the age of the cache right when the wall clock is changed.
  const double now = parts_.clock.monotonic();
  {
    std::lock_guard lock(zones_mutex_);
    if (zones_ && now - zones_->first < ZONES_KEEP_S) return zones_->second;
  }
  std::vector<boundary::Ring> rings;
  try {
    if (auto map = parts_.store.latest_map()) rings = boundary::zones_from_map(map->map);
  } catch (const std::exception& e) {
    logger()->debug("could not read the yard's boundary: {}", e.what());
  }
  std::lock_guard lock(zones_mutex_);
  // An empty result is kept as well, so after a failed read the rings stay empty until
  // ZONES_KEEP_S has passed. The store is read without the lock, so two threads may both read it;
  // the later one's result stays.
  zones_ = std::pair(now, rings);
  return rings;
}

void AlertLoop::pass() {
  // An exception that gets this far ends the current pass, not the thread; the next pass starts
  // afresh.
  try {
    const std::vector<std::string> serials = watched_serials();
    const bool several = serials.size() > 1;
    const config::Settings settings = parts_.settings.copy();
    // Must come before the alerts are evaluated. A stop sent further down is then judged on the
    // next pass, when wheel samples taken after it may have arrived.
    post_stop_banners();
    if (!moveto::handed_over(settings) && parts_.hooks.mowing_direction) {
      for (const auto& serial : serials) {
        // Caught per robot, so trouble with one does not keep the others or the alerts below from
        // their turn.
        try {
          parts_.hooks.mowing_direction(serial);
        } catch (const std::exception& e) {
          logger()->debug("mowing-direction steps of {} failed: {}", serial, e.what());
        }
      }
    }
    if (settings.alerts_enabled) {
      for (const auto& serial : serials) {
        for (const auto& alert : engine_for(serial)->evaluate(alert_state(serial))) {
          deliver(serial, alert, several);
          // Read live rather than from the copy above, so switching the stop off during a pass
          // still counts.
          if (alert.key == "left_the_yard" && parts_.settings.read([](const auto& s) { return s.stop_if_off_map; })) {
            stop_for_safety(serial);
          }
        }
      }
    }
    // Counts while firmware alerts are off too. If FIRMWARE_EVERY were 10, the checks would fall
    // on passes 1, 11 and 21.
    ++firmware_count_;
    if (settings.firmware_alerts && firmware_count_ % FIRMWARE_EVERY == 1) firmware_notices(serials, several);
    announce_broken_channels();
    // Runs even with alerts switched off, so deliveries already queued still get their retry.
    settle_retries();
  } catch (const std::exception& e) {
    logger()->error("alert check failed: {}", e.what());
  }
}

void AlertLoop::deliver(const std::string& serial, const alerts::Alert& alert, bool several) {
  const std::string title = several ? alert.label + std::string(TITLE_JOIN) + robot_name(serial) : alert.label;
  const notify::Delivery shown = screen_->send(title, alert.detail, alert.severity);
  // Serial, key and time together identify this alert; the queued item carries them so that
  // settle_retries can find its rows again.
  const Ref ref{serial, alert.key, alert.at};
  std::vector<notify::Delivery> deliveries = notifier()->send(title, alert.detail, alert.severity, true, ref);
  deliveries.push_back(shown);
  try {
    const Json rows = rows_of(deliveries);
    parts_.store.record_delivery(serial_of(serial), alert.key, alert.at, rows);
    // Only a delivery with something still waiting needs its rows kept. An entry with the same ref
    // is replaced, and past RETRY_KEEP the oldest goes, whose record then stays as first written.
    if (any_waiting(rows)) {
      waiting_.erase(std::remove_if(waiting_.begin(), waiting_.end(), [&](const auto& w) { return w.first == ref; }),
                     waiting_.end());
      waiting_.emplace_back(ref, rows);
      if (waiting_.size() > notify::RETRY_KEEP) waiting_.erase(waiting_.begin());
    }
  } catch (const std::exception& e) {
    logger()->debug("could not record the delivery: {}", e.what());
  }
}

// Corrects the stored record of alerts whose queued delivery has now been settled, whether it
// succeeded or failed.
void AlertLoop::settle_retries() {
  for (const auto& [item, result] : notifier()->retry_pending()) {
    // Notices sent without a ref, such as those about firmware, have no delivery record to
    // correct.
    if (!item.ref) continue;
    auto found = std::find_if(waiting_.begin(), waiting_.end(), [&](const auto& w) { return w.first == *item.ref; });
    if (found == waiting_.end()) continue;
    Json& rows = found->second;
    for (Json& row : rows) {
      // Just the row of the channel that reported is changed; the full set is then written again
      // under the same serial, key and time.
      if (row.value("channel", "") != result.channel) continue;
      row["ok"] = result.ok;
      row["detail"] = result.detail;
    }
    const auto& [serial, key, at] = *item.ref;
    try {
      parts_.store.record_delivery(serial_of(serial), key, at, rows);
    } catch (const std::exception& e) {
      logger()->debug("could not correct the delivery: {}", e.what());
    }
    // With two channels waiting, the first result updates its row and the entry stays; once the
    // second is settled too, the entry goes.
    if (!any_waiting(rows)) waiting_.erase(found);
  }
}

// These go out without a ref and are not passed to record_delivery, unlike alerts.
void AlertLoop::firmware_notices(const std::vector<std::string>& serials, bool several) {
  const storage::QueryFn query = storage::query_fn(parts_.store);
  for (const auto& serial : serials) {
    const auto changes = firmware::check(query, parts_.data_dir, serial, parts_.clock.wall());
    if (changes.empty()) continue;
    const std::string title =
        several ? "Firmware changed" + std::string(TITLE_JOIN) + robot_name(serial) : "Firmware changed";
    const std::string detail = firmware_detail(changes);
    screen_->send(title, detail, "warning");
    notifier()->send(title, detail, "warning");
  }
}

// The off-map stop ------------------------------------------------------------------------------

void AlertLoop::stop_for_safety(const std::string& serial) {
  const config::Settings settings = parts_.settings.copy();
  std::optional<config::Robot> robot;
  for (const auto& r : settings.active_robots()) {
    if (r.serial == serial) {
      robot = r;
      break;
    }
  }
  // The halt needs the host and port from the settings, so a robot that is not among the active
  // ones gets a warning in the log and no command.
  if (!robot || serial.empty()) {
    logger()->warn("off the map, but {} is not a robot this install works with, so it cannot be stopped", serial);
    return;
  }
  try {
    // The throw lands in the outer catch below, so a missing sign-in is logged like any other
    // failed stop.
    if (!parts_.fleet) throw control::ControlError(std::string(control::SIGN_IN_FIRST));
    auto link = parts_.fleet->get(robot->host, serial, static_cast<int>(robot->port));
    // If this throws, stopped_at_ is left alone and no banner claims that a stop was sent.
    link->halt();
    logger()->warn("STOPPED {}: it left the edge of its own map", serial);
    // The banner waits for the next samples, which tell whether the stop took.
    stopped_at_[serial] = parts_.clock.wall();
    // A halt stops the wheels and blades but can leave the job open, and an open job may drive
    // on by itself; ending it keeps the robot put.
    try {
      // Has its own catch because the halt has already gone out: failing to end the job must not
      // be logged as a failed stop.
      link->end_job();
    } catch (const std::exception& e) {
      logger()->warn("could not end the job of {} after it left the map: {}", serial, e.what());
    }
  } catch (const std::exception& e) {
    logger()->warn("could not stop {} after it left the map: {}", serial, e.what());
  }
}

// Posts one banner per stop and then forgets it. The wording depends on the first wheel sample
// after the stop, and there is no second look.
void AlertLoop::post_stop_banners() {
  for (auto it = stopped_at_.begin(); it != stopped_at_.end();) {
    const auto& [serial, at] = *it;
    // Stays false when there is no sample yet, a wheel reading is missing or the read fails; the
    // banner then says the stop was sent, not that the robot has stopped.
    bool still = false;
    try {
      const auto rows = storage::reads::wheels_after(parts_.store, serial, at);
      if (!rows.empty()) {
        const auto left = rows[0]["wheel_left"].real();
        const auto right = rows[0]["wheel_right"].real();
        still = left && right && *left == 0.0 && *right == 0.0;
      }
    } catch (const std::exception& e) {
      logger()->debug("could not read the wheels after the stop: {}", e.what());
    }
    if (still) {
      screen_->send(std::string(STOPPED_TITLE), std::string(STOPPED_TEXT), "critical");
    } else {
      screen_->send(std::string(STOP_SENT_TITLE), std::string(STOP_SENT_TEXT), "critical");
    }
    // Erasing yields the next entry. `serial` and `at` refer into the erased one and must not be
    // used after this.
    it = stopped_at_.erase(it);
  }
}

// Host sleep and the wake lock ----------------------------------------------------------------

double AlertLoop::host_awake_since() {
  std::lock_guard lock(awake_mutex_);
  return awake_since_;
}

bool AlertLoop::wake_lock_wanted() {
  const bool keep = parts_.settings.read([](const config::Settings& s) { return s.keep_awake; });
  // Without a recording hook the answer is no, so the setting alone does not keep the host awake.
  return keep && parts_.hooks.recording && parts_.hooks.recording();
}

// Stores the gap and, if it was a lost one, adjusts whatever measures time across it. The steps
// have separate catches, so a store that fails does not leave the alert timers counting the sleep.
void AlertLoop::on_host_gap(const hostsleep::Gap& gap) {
  logger()->warn("{} ({})", gap.describe(), gap.kind);
  try {
    std::optional<std::int64_t> session;
    try {
      if (parts_.hooks.recording_session) session = parts_.hooks.recording_session();
    } catch (const std::exception&) {
      // The session is extra detail: if it cannot be found out, the gap is stored without one.
      session.reset();
    }
    parts_.store.add_sleep_gap(gap.started_at, gap.ended_at, gap.kind, session);
  } catch (const std::exception& e) {
    logger()->warn("could not record the gap: {}", e.what());
  }
  // A gap that lost nothing is logged and stored, but the awake time and the timers stay as they
  // are.
  if (!gap.lost()) return;
  {
    std::lock_guard lock(awake_mutex_);
    // From here on alert_state reports the host as awake since the end of the gap.
    awake_since_ = gap.ended_at;
  }
  try {
    if (parts_.hooks.coverage_gap) parts_.hooks.coverage_gap();
  } catch (const std::exception& e) {
    logger()->warn("could not tell the coverage grid about the gap: {}", e.what());
  }
  try {
    // Works on the copy from engines(), so alert_mutex_ is not held while the engines adjust.
    for (const auto& [serial, engine] : engines()) engine->slept(gap.seconds());
  } catch (const std::exception& e) {
    logger()->warn("could not adjust the alert timers: {}", e.what());
  }
}

}  // namespace corvale::alert_loop
