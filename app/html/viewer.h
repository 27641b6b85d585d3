// The main map page: one self-contained HTML document whose script draws everything from the page
// document (DATA) embedded in it. Pure apart from reading the local time when none is given; safe
// from any thread; nothing fails.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "analysis/local_frame.h"
#include "app/html/viewer_data.h"
#include "app/html/viewer_metrics.h"
#include "app/mapping/mapping_page.h"

namespace corvale::viewer {

inline constexpr std::string_view MAP_TEMPLATE = "map.html";

struct RenderParams {
  const analysis::RtkMap& grid;
  DataArgs data{};  // the rest of data_payload's arguments
  std::string title = std::string(mapping::DEFAULT_TITLE);
  bool simulated = false;  // the recording holds simulator sessions
  bool live = false;       // served by the running service, which the page then polls
  bool control = false;    // the recording controls are on
  std::optional<analysis::FrameFit> fit{};
  std::vector<std::string> lan_urls{};  // addresses for other devices
  std::vector<std::string> robots{};    // serials with recorded positions, in the store's order
  std::optional<std::string> active_robot{};
  std::map<std::string, std::string> robot_labels{};
  std::optional<mapping::Window> window{};  // absent for the all-time view
  bool intro_done = true;
  std::optional<std::string> awake_note{};  // absent: the running platform's
  std::string updated_to{};                 // a version installed and not yet announced
  std::string update_available{};           // a version on offer
  std::string asleep_note{};                // recording time lost to host sleep, one sentence
  std::optional<std::string> data_version{};
  std::optional<double> now{};  // seconds since the epoch; absent: the system's time
};

// The whole page: the map page template filled with the escaped title and subtitle, the favicon
// tags, the navigation row, the core picker, the date chips, the banners, the note on staying
// awake, the time of rendering and DATA as script-safe JSON.
std::string render(const RenderParams& params);

// The embedded page document: data_payload's body and the page's own keys.
Json page_document(const RenderParams& params);

// The first 10 lower-case hexadecimal digits of the SHA-1 of a template's text before any
// placeholder is filled: an open page whose token differs from the service's was served by
// another build. Without an argument, the map page template's.
std::string build_token();
std::string build_token(std::string_view template_text);

}  // namespace corvale::viewer
