/*
 * Answers the service calls mostly with fixed values: start calls and actions that have nothing
 * behind them log so through not_built(), while queries give empty, false, null or error results.
 * A few methods do real work by delegating: the pages are rendered by the html modules, banner
 * notices go to a shared screen channel, and the download sweep and bridge-binary tidy run in the
 * host modules. State that outlives a call sits in function-local statics: the names already
 * logged, the banner channel and the empty notifier.
 */
#include "app/web/services.h"

#include <set>

#include "app/base/log.h"
#include "app/base/version.h"
#include "app/host/download.h"
#include "app/host/source_update.h"
#include "app/host/updates.h"
#include "app/html/agreement_page.h"
#include "app/html/login_page.h"
#include "app/html/viewer.h"

namespace corvale::services {

// Logs each distinct text once per process, so a loop that calls the same method on every pass
// does not flood the log. Texts are compared whole: "the notifier" from rebuild_notifier() and
// from notify() share one line, while "the retention loop" and "the retention and auto-update
// loops" get one each.
void not_built(std::string_view what) {
  static std::mutex mutex;
  static std::set<std::string, std::less<>> said;
  {
    // The lock covers only the set and is released before logging, so a slow log write does not
    // hold up other callers.
    std::lock_guard lock(mutex);
    // Lookup and insertion are one step under the lock, so two threads arriving with the same text
    // cannot both go on to log it.
    if (!said.emplace(what).second) return;
  }
  log::named<"services">()->info("{} is not built yet", what);
}

std::string Pages::agreement_html() { return agreement_page::render(VERSION); }

std::string Pages::login_html(std::string_view user) { return login_page::login_html({.user = std::string(user)}); }

std::string Pages::build_token() { return viewer::build_token(); }

void Alerts::start() { not_built("the alert loop"); }
// Hands back the same empty notifier as notifier(), so a pointer taken before the call is still
// the current one after it.
std::shared_ptr<notify::Notifier> Alerts::rebuild_notifier() {
  not_built("the notifier");
  return notifier();
}
void Alerts::on_host_gap(const hostsleep::Gap&) { not_built("host-gap accounting"); }
void Alerts::notify(const std::string&, const std::string&, const std::string&) { not_built("the notifier"); }
// Unlike notify(), which drops its arguments, this delivers: the notice goes to the one channel
// that screen() hands to everyone.
void Alerts::show_on_page(const std::string& title, const std::string& body, const std::string& severity) {
  screen()->send(title, body, severity);
}
void Alerts::stop() {}
Alerts::Engines Alerts::engines() { return {}; }
// Null for every serial, in step with the empty table of engines(), so callers must test the
// pointer before using it.
Alerts::Engine Alerts::engine_for(const std::string&) {
  not_built("the alert engines");
  return nullptr;
}
// One empty serial rather than an empty list, so a loop over the result still runs once;
// robot_name() turns that serial into "the robot".
std::vector<std::string> Alerts::watched_serials() { return {""}; }
std::string Alerts::robot_name(const std::string& serial) { return serial.empty() ? "the robot" : serial; }
// The static is built once, on the first call, even when threads race for it. Every caller must
// get the same object, or notices sent through show_on_page() would land in a channel that no
// reader holds.
std::shared_ptr<notify::ScreenChannel> Alerts::screen() {
  static const auto banner = std::make_shared<notify::ScreenChannel>(false);
  return banner;
}
// Shared like the banner, but with an empty channel list: callers get a real object and need no
// null test.
std::shared_ptr<notify::Notifier> Alerts::notifier() {
  static const auto none = std::make_shared<notify::Notifier>(std::vector<std::shared_ptr<notify::Channel>>{});
  return none;
}
std::vector<Json> Alerts::channel_notices() { return {}; }
int Alerts::acknowledge_notices(const std::optional<std::string>&) { return 0; }
double Alerts::host_awake_since() { return 0.0; }
bool Alerts::wake_lock_wanted() { return false; }

void Scheduler::start() { not_built("the scheduler and fall-cleanup loops"); }
void Scheduler::stop() {}
void Scheduler::stand_down(const std::string&, const std::string&) { not_built("the scheduler stand-down"); }
std::optional<std::string> Scheduler::active_program(const std::string&) { return std::nullopt; }

void PlanVault::record(const std::string&, const Json&) { not_built("the plan vault"); }

// The reason comes back under "blocked", whereas restore() and survey() use "error", so a caller
// has to look for the key that belongs to the method it called.
Json MowingDirection::sync(const std::string&, const std::string&) {
  not_built("the mowing-direction sync");
  return {{"blocked", "mowing direction is not available"}};
}
Json MowingDirection::restore(const std::string&) { return {{"error", "mowing direction is not available"}}; }
Json MowingDirection::survey(const std::string&) { return {{"error", "mowing direction is not available"}}; }
void MowingDirection::alert_pass(const std::string&) { not_built("the mowing-direction steps of the alert pass"); }

void Maintenance::start() { not_built("the retention and auto-update loops"); }
void Maintenance::wake_retention() { not_built("the retention loop"); }
// A failed sweep is only worth a debug line and must not stop the caller. Only exceptions derived
// from std::exception are held back here.
void Maintenance::sweep_downloads(const std::filesystem::path& updates_folder) {
  try {
    download::sweep_downloads(updates_folder);
  } catch (const std::exception& failure) {
    log::named<"maintenance">()->debug("could not sweep old downloads: {}", failure.what());
  }
}
void Maintenance::prune_bridge_binaries() {
  try {
    // this_install() is evaluated inside the try as well, so a failure to read the install's
    // details is logged like a failed tidy.
    source_update::prune_bridge_binaries(source_update::BRIDGE_KEEP, std::nullopt,
                                         updates::this_install().bridge_managed);
  } catch (const std::exception& failure) {
    log::named<"maintenance">()->debug("could not tidy old bridge binaries: {}", failure.what());
  }
}
void Maintenance::stop() {}
std::optional<std::string> Maintenance::auto_update_failure() { return std::nullopt; }
void Maintenance::owner_pressed_install() {}

void HomeBridge::attach(config::LiveSettings&, storage::RecordStore&, const std::filesystem::path&) {}
void HomeBridge::advertise(int, std::string_view) { not_built("the LAN advertisement"); }
// False matches state(), whose default record has running set to false.
bool HomeBridge::follow_settings() { return false; }
BridgeState HomeBridge::state() const { return {}; }
void HomeBridge::stop() {}

void Updates::start(const std::string&, bool) { not_built("release checks"); }
void Updates::start_usage(UsageSource) { not_built("the usage report"); }
void Updates::resume_usage() {}
Json Updates::usage_preview() { return Json::object(); }
Json Updates::usage_status() { return {{"enabled", false}, {"lastSent", nullptr}, {"configured", false}}; }
void Updates::check_if_stale() {}
void Updates::follow_channel(const std::string&, const std::string&, const std::string&) {}
// Keeps the full set of keys even with nothing to report, so a reader finds null or 0 rather than
// a missing field.
Json Updates::status() {
  not_built("release checks");
  return {{"enabled", false}, {"current", nullptr}, {"available", nullptr}, {"checkedAt", 0}};
}
std::optional<Json> Updates::last_install(const std::filesystem::path&) { return std::nullopt; }
void Updates::stop() {}

std::string Certificates::box_fqdn(std::string_view) {
  not_built("the per-box trusted certificate");
  return "";
}
bool Certificates::has_trusted_cert(const std::filesystem::path&) { return false; }
// False even though has_trusted_cert() is false too: a caller guided by this answer does not go on
// to fetch(), which can only fail here.
bool Certificates::needs_refresh(const std::filesystem::path&, std::string_view) { return false; }
bool Certificates::fetch(const std::filesystem::path&, std::string_view) {
  not_built("the per-box trusted certificate");
  return false;
}
bool Certificates::report_ip(std::string_view, std::string_view) {
  not_built("the box address report");
  return false;
}
std::optional<Json> Certificates::status(const std::filesystem::path&, std::string_view) { return std::nullopt; }
bool Certificates::available() { return true; }

std::pair<bool, std::string> HostWatch::secure_directory(const std::filesystem::path&) {
  not_built("the data-directory lock-down");
  return {true, "not built yet"};
}
// Both callbacks are dropped without being kept, so no gap is ever reported through the second and
// the first is never asked.
void HostWatch::start(std::function<bool()>, std::function<void(const hostsleep::Gap&)>) {
  not_built("the sleep watch and the wake lock");
}
std::optional<Json> HostWatch::wake_lock_state() { return std::nullopt; }
std::vector<std::string> HostWatch::public_networks() { return {}; }
void HostWatch::stop() {}

void Weather::start(weather_feed::WeatherFeed&, Clock&) { not_built("the weather loop"); }
void Weather::stop() {}
bool Weather::source_on() { return false; }
// The default record has available set to false, which lets a reader tell an empty by_day from a
// stretch of dry days.
RainHistory Weather::recent_rain(double, int) { return {}; }

void MapEditing::reset() { not_built("the map-editor session"); }
Json MapEditing::read_plans(const std::string&, const std::string&, const std::string&) {
  not_built("the map-editor session");
  throw MapEditingError("the map editor is not built in this version");
}
void MapEditing::call(const std::string& email, const std::string& password, const std::string&,
                      const map_editor::EditorFn&) {
  // Checked first, so an email with an empty password gets NOT_SIGNED_IN and leaves no log line;
  // only a complete pair reaches the log call and the second error.
  if (email.empty() || password.empty()) throw MapEditingError(std::string(NOT_SIGNED_IN));
  not_built("the map-editor session");
  throw MapEditingError("the map editor is not built in this version");
}

}  // namespace corvale::services
