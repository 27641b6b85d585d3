// What the server asks of the robot's map editor (the one process-wide editor session): the
// robot's saved plans, its no-go zones, switching one zone on or off, and switching off the
// robot maker's own schedules. Each call blocks up to its time limit and throws on failure
// with a text fit for the owner; a session runs one call at a time under its own lock.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "app/base/json.h"

namespace corvale::map_editor {

class Editor {
 public:
  virtual ~Editor() = default;
  // The robot's saved plans, each an object with `id`, `name`, `areaIds`.
  virtual Json read_plans() = 0;
  // The no-go zones of the robot's map, each with `id`, `name`, `enable`; [] when none.
  virtual Json read_nogozones() = 0;
  // Switches one zone, using the list just read: {id, enable, changed}; changed false when
  // it already had that state (nothing sent). An id not in the list throws.
  virtual Json set_nogozone_enabled(std::int64_t id, bool enabled, const Json& zones) = 0;
  // Switches every schedule the robot keeps itself off: {turnedOff: ids, total}.
  virtual Json disable_all_schedules() = 0;
};

// Runs `fn` on the signed-in editor of the robot `serial` under the session's lock.
using EditorFn = std::function<void(Editor&)>;
using Call = std::function<void(const std::string& serial, const EditorFn& fn)>;

}  // namespace corvale::map_editor
