// The map editor page, served at /terrasculptor: the robot's yard map edited in a working
// copy with undo and redo, saved as differences after a robot-side backup, with the backups
// card, layers and shapes list. One self-contained document whose script talks only to the
// /api/terrasculpt/ routes. A pure function over compiled-in text, safe from any thread.
#pragma once

#include <string>
#include <string_view>

namespace corvale::map_editor_page {

inline constexpr std::string_view TITLE = "Map editor";

// The whole page as UTF-8. The version is not shown: the page reads everything it needs from
// its routes.
std::string render(std::string_view version = {});

}  // namespace corvale::map_editor_page
