/*
 * Helps the service start, stop and read its settings. At start a waiting backup is applied and
 * then removed or set aside, and a robot named on the command line is merged into the stored list.
 * At the end a detached thread waits, runs the closers in order and exits the process. The
 * remaining functions turn stored or submitted values into usable ones, falling back to a default
 * instead of failing. The only state kept between calls is the table of last messages in say_once,
 * which a mutex guards.
 */
#include "app/host/serving.h"

#include <pthread.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <mutex>
#include <thread>

#include "app/backup/backup.h"
#include "app/base/json_text.h"
#include "app/base/log.h"
#include "app/base/num_text.h"

namespace corvale::serving {
namespace {

std::string joined(const std::vector<std::string>& names) {
  std::string text;
  for (const std::string& name : names) text += (text.empty() ? "" : ", ") + name;
  return text;
}

// pending-restore.failed-20260101-120000.zip, with a number added when that is taken.
std::filesystem::path set_aside_name(const std::filesystem::path& data_dir, double now) {
  std::string stem = "pending-restore.failed-" + local_time_text(now, "%Y%m%d-%H%M%S");
  std::filesystem::path candidate = data_dir / (stem + ".zip");
  std::error_code ignored;
  // The first name has no number, so later ones start at 2: stem.zip, stem-2.zip, stem-3.zip. An
  // error from exists reads as "not there" and ends the search.
  for (int n = 2; std::filesystem::exists(candidate, ignored); ++n) {
    candidate = data_dir / (stem + "-" + std::to_string(n) + ".zip");
  }
  return candidate;
}

void log_restored(const host::Restored& restored) {
  log::named<"serving">()->warn("restored a backup made {} by version {}: {}",
                                local_time_text(restored.made_at.value_or(0.0), "%Y-%m-%d %H:%M"),
                                restored.made_by.value_or("unknown"), joined(restored.restored));
  if (!restored.set_aside.empty())
    log::named<"serving">()->warn("what was here first is beside it: {}", joined(restored.set_aside));
}

}  // namespace

void say_once(const std::string& key, const std::string& message) {
  static std::mutex mutex;
  // Holds only the newest message for each key, so A, B, A under one key gives three warnings,
  // while A, A gives one warning and one debug line.
  static std::map<std::string, std::string> last;
  bool repeat = false;
  {
    std::lock_guard lock(mutex);
    // try_emplace leaves an existing entry untouched, so the old message can still be compared
    // before it is overwritten below.
    auto [entry, added] = last.try_emplace(key, message);
    repeat = !added && entry->second == message;
    entry->second = message;
  }
  // Logging happens after the lock is released, so a slow log does not hold up other callers.
  if (repeat) {
    log::named<"serving">()->debug("still: {}", message);
  } else {
    log::named<"serving">()->warn("{}", message);
  }
}

std::optional<std::filesystem::path> apply_pending_restore(host::HostServices& host,
                                                           const std::filesystem::path& data_dir, Clock& clock) {
  std::filesystem::path archive = data_dir / PENDING_RESTORE;
  std::error_code error;
  if (!std::filesystem::exists(archive, error)) return std::nullopt;
  try {
    host::Restored restored = host.apply_restore(archive, data_dir);
    log_restored(restored);
    // Removed only after the restore returned, because a file under this name is what makes a
    // start apply it. An exception skips this line and leaves the archive for the handlers.
    std::filesystem::remove(archive, error);
    return std::nullopt;
  } catch (const backup::BackupError& refused) {
    // Refused before anything changed, and it would be refused at every start: the owner
    // uploaded it from a copy of their own, so nothing is lost by deleting it.
    log::named<"serving">()->error("could not restore the backup that was waiting: {}", refused.what());
    std::filesystem::remove(archive, error);
    if (error) log::named<"serving">()->error("could not delete {}: {}", archive.string(), error.message());
    return std::nullopt;
  } catch (const std::exception& failure) {
    log::named<"serving">()->error("could not restore the backup that was waiting: {}", failure.what());
  }
  // Kept, not deleted: it may be the owner's only copy of what they meant to restore.
  std::filesystem::path kept = set_aside_name(data_dir, clock.wall());
  std::filesystem::rename(archive, kept, error);
  if (error) {
    log::named<"serving">()->error("could not set the backup aside as {}: {}", kept.string(), error.message());
    // The archive still has its pending name here, so the path returned is where it really is and
    // the next call will find it again.
    return archive;
  }
  log::named<"serving">()->warn("the backup that could not be restored is kept as {}", kept.string());
  return kept;
}

void apply_cli_robot(config::Settings& settings, const std::string& host, const std::optional<std::string>& serial,
                     int port) {
  // The first robot matching by host or by serial is taken. Without a serial only the host can
  // match.
  auto existing = std::find_if(settings.robots.begin(), settings.robots.end(), [&](const config::Robot& robot) {
    return robot.host == host || (serial && robot.serial == *serial);
  });
  bool found = existing != settings.robots.end();
  // Holds only for a match by serial whose stored host is set and differs. With serial S stored at
  // host A, a command line naming S at host B keeps A; if the stored host is empty, B is used.
  bool keep_stored =
      found && serial && existing->serial == *serial && !existing->host.empty() && existing->host != host;
  if (keep_stored) {
    log::named<"serving">()->info("keeping the stored address {} for {} rather than the {} named on the command line",
                                  existing->host, *serial, host);
  }
  // The match is replaced whole, so each field that should survive has to be copied here; one left
  // out would fall back to its default. The port always comes from the caller.
  config::Robot robot;
  robot.host = keep_stored ? existing->host : host;
  robot.serial = serial.value_or(found ? existing->serial : "");
  robot.port = port;
  robot.name = found ? existing->name : "";
  robot.enabled = found ? existing->enabled : true;
  if (found) {
    *existing = robot;
  } else {
    settings.robots.push_back(robot);
  }
}

void stand_down(std::vector<Closer> closers, const std::string& reason, double delay, Clock& clock,
                std::function<void(int)> exit_process) {
  // _Exit ends the process without running static destructors or exit handlers, which could
  // otherwise destroy objects that other threads still use. Anything that must be written
  // therefore belongs in a closer.
  if (!exit_process) exit_process = [](int status) { std::_Exit(status); };
  // The thread is detached and outlives this call, so it owns the closers and the reason. The
  // clock is held by reference and must live until the wait is over.
  std::thread([closers = std::move(closers), reason, delay, &clock, exit_process = std::move(exit_process)] {
    pthread_setname_np(pthread_self(), "stand-down");
    clock.sleep_for(delay, std::stop_token());
    log::named<"serving">()->info("stopping: {}", reason);
    for (const Closer& closer : closers) {
      try {
        closer.close();
      } catch (const std::exception& failure) {
        log::named<"serving">()->error("{}: {}", closer.failure_note, failure.what());
      }
    }
    exit_process(0);
  }).detach();
}

Json secure_state(const config::Settings& settings, host::HostServices& host, const std::filesystem::path& data_dir) {
  try {
    return host.box_cert_status(data_dir / "tls", settings.install_id);
  } catch (const std::exception& failure) {
    log::named<"serving">()->debug("could not read the secure-name state: {}", failure.what());
    return Json::object();
  }
}

double radar_aspect(std::string_view value) {
  constexpr double fallback = 16.0 / 9.0;
  std::optional<double> number = num_text::parse_real(value);
  // Zero and negative numbers take the fallback and are not clamped: "0" gives 16/9, while "0.1"
  // gives 0.4 and "10" gives 4.0.
  if (!number || *number <= 0) return fallback;
  return std::clamp(*number, 0.4, 4.0);
}

std::string effective_channel(const config::Settings& settings) {
  if (settings.update_channel == "internal" || settings.update_channel == "testing") return settings.update_channel;
  return "stable";
}

std::string effective_manifest_url(const config::Settings& settings) {
  std::string url = settings.manifest_url();
  // A URL equal to one of the channel URLs is not treated as an override: it is rebuilt from the
  // current channel, so a stored URL of another channel does not win.
  bool channel_manifest =
      std::find(config::CHANNEL_URLS.begin(), config::CHANNEL_URLS.end(), url) != config::CHANNEL_URLS.end();
  if (!channel_manifest) return url;
  std::string channel = effective_channel(settings);
  // Stands when no entry of CHANNEL_FILES has the channel's name.
  std::string_view file = "latest";
  for (const auto& [name, stem] : config::CHANNEL_FILES) {
    if (name == channel) file = stem;
  }
  return std::string(config::MANIFEST_BASE) + std::string(file) + ".json";
}

Json delivered(const Json& alert_row) {
  if (!alert_row.is_object() || !alert_row.contains("delivered")) return Json::array();
  const Json& value = alert_row["delivered"];
  if (value.is_array()) return value;
  if (!value.is_string()) return Json::array();
  try {
    Json parsed = json_text::parse(value.get<std::string>());
    // Valid JSON of another kind, such as an object or a number, also gives an empty list, so
    // callers can iterate without checking.
    return parsed.is_array() ? parsed : Json::array();
  } catch (const std::exception&) {
    return Json::array();
  }
}

}  // namespace corvale::serving
