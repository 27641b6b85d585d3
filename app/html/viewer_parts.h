// The server-written pieces of the map page around the drawing: the links to the same page
// with other parameters, the core picker, the date chips with the custom range form, the
// banners and the note on staying awake. Every text from outside (labels, serials, dates,
// notes, versions) is escaped. Pure functions, safe from any thread; nothing fails.
#pragma once

#include <array>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/mapping/mapping_page.h"

namespace corvale::viewer {

// The page's own query keys, in the order links carry them.
inline constexpr std::array<std::string_view, 6> LINK_KEYS = {"robot", "range", "from", "to", "fromtime", "totime"};

// Query key to value; an absent or empty value is left out of a link.
using Query = std::map<std::string, std::optional<std::string>, std::less<>>;

// Links to this same page with some parameters changed. Robot and date range are independent
// choices: changing one never drops the other.
class LinkBuilder {
 public:
  LinkBuilder(const std::optional<std::string>& active_robot, const std::optional<mapping::Window>& window);
  // "?" and the remaining pairs in LINK_KEYS order, query-encoded; "?" alone when none is left.
  std::string operator()(const Query& changes = {}) const;

 private:
  Query base_;
};

struct PickerArgs {
  const std::vector<std::string>& robots;  // serials in the store's order
  const std::optional<std::string>& active_robot;
  const std::map<std::string, std::string>& labels;  // serial to display label
};
// The "Core" select, or empty text unless more than one robot is listed.
std::string core_picker(const PickerArgs& args);

// The lit chip's key: "custom" when a from or to date was asked, else the asked range in
// lower case, else "all".
std::string active_chip(const std::optional<mapping::Window>& window);
// The date chips followed by the custom range form.
std::string date_chips(const std::optional<mapping::Window>& window, const std::optional<std::string>& active_robot);

struct BannerArgs {
  bool simulated = false;
  std::string_view asleep_note{};
  std::string_view updated_to{};
  std::string_view update_available{};
  const std::optional<mapping::Window>& window;
};
// The banners in their order; the unsupported-browser one is always written, hidden.
std::string banners(const BannerArgs& args);

// "windows", "macos" or "linux": the platform this program was built for.
std::string_view running_platform();
// The note on staying awake for a platform name ("windows", "macos", anything else).
std::string_view awake_note(std::string_view platform = running_platform());

// Whether the window has a start or an end.
bool filtered(const std::optional<mapping::Window>& window);

}  // namespace corvale::viewer
