// How work reaches the robot's map editor: a Call runs the work on the signed-in editor of one
// robot, one piece of work at a time, and lets the work's failure reach its caller. Where the
// program runs every Call is the map-editing service's (app/web/services.h), which signs in
// with the stored account; the loops take a Call so that their tests can hand a fake editor.
#pragma once

#include <functional>
#include <string>

#include "terrasculpt/editor.h"

namespace corvale::map_editor {

using Work = std::function<void(terrasculpt::Editor&)>;
// Runs `work` on the editor of the robot `serial` (empty: the account's first robot).
using Call = std::function<void(const std::string& serial, const Work& work)>;

}  // namespace corvale::map_editor
