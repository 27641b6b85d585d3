/*
 * Turns a request's date window and core into what the map builders take, and works out which
 * serials to watch. window_of copies the asked ends and the raw query; view_for hands the ends to
 * Site::args_for only when ranged finds one set. watched_serials stands apart and merges
 * configured and recorded serials without repeats.
 */
#include "app/routes/page_scope.h"

#include <algorithm>

#include "app/web/handler.h"

namespace corvale::page_scope {

mapping::Window window_of(const handler::Handler& handler) {
  handler::Window asked = handler.window();
  mapping::Window window{asked.since, asked.until, asked.label, {}};
  for (const auto& [key, value] : asked.raw.items()) {
    // A value that is not a string keeps its key, with nothing as its value.
    window.query[key] = value.is_string() ? std::optional(value.get<std::string>()) : std::nullopt;
  }
  return window;
}

bool ranged(const mapping::Window& window) { return window.since || window.until; }

mapping::View view_for(const site::Site& site, const std::string& core, const std::optional<mapping::Window>& window) {
  std::optional<std::string> serial = core.empty() ? std::nullopt : std::optional(core);
  if (window && ranged(*window)) return site.args_for(serial, window->since, window->until);
  return site.args_for(serial);
}

std::vector<std::string> watched_serials(const config::Settings& settings, const std::vector<std::string>& recorded) {
  std::vector<std::string> watched;
  bool any_without = false;
  for (const config::Robot& robot : settings.active_robots()) {
    if (robot.serial.empty()) {
      any_without = true;
    } else if (std::find(watched.begin(), watched.end(), robot.serial) == watched.end()) {
      watched.push_back(robot.serial);
    }
  }
  // With A and a robot without a serial active, and A and B recorded, the result is A, B.
  if (watched.empty() || any_without) {
    for (const std::string& serial : recorded) {
      if (!serial.empty() && std::find(watched.begin(), watched.end(), serial) == watched.end())
        watched.push_back(serial);
    }
  }
  if (watched.empty()) watched.push_back("");
  return watched;
}

}  // namespace corvale::page_scope
