// The aerial photo under the map as the map data routes answer it: which photo a request asks
// for, its placement record and its bytes, the owner's alignment of a core's photo, dropping a
// core's cached photo and the support report's diagnostics. Photos come from the aerial service;
// with no fix of the yard there is no photo. Safe from any thread; nothing here throws past its
// result.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "analysis/local_frame.h"
#include "app/base/json.h"
#include "app/host/serving.h"
#include "app/settings/config.h"
#include "app/settings/config_live.h"
#include "app/yard/yard_bounds.h"

namespace corvale::aerial_view {

// The largest correction accepted on either axis, in metres.
using serving::ALIGN_LIMIT_M;
inline constexpr std::size_t ERROR_TEXT_LIMIT = 160;
inline constexpr std::string_view GOOGLE_FALLBACK_NOTE =
    "Your Google key returned no imagery, so this is the free USGS view. Check that the Maps Static API is enabled, "
    "billing is on, and the key has no HTTP-referrer restriction.";

struct AerialQuery {
  std::optional<std::string> source{};  // the query's `source`
  bool all_cores = false;               // `scope` is "all": the wall's photo of every core
  std::string aspect{};                 // the query's `a`
  std::string core{};                   // the scoped serial, "" for none
};

struct Services {
  yard_bounds::YardFraming& framing;
  std::filesystem::path data_dir;
  std::vector<std::string> watched;  // the watched serials ("" stands for all positions)
};

// The source asked for, else the setting, else "usgs"; "google" without a key is "usgs".
std::string effective_source(const std::optional<std::string>& asked, const config::Settings& settings);

// The body of GET /api/aerial.
Json aerial_record(const Services& services, const config::Settings& settings, const AerialQuery& query);
// The map editor's photo from an aerial_record: {available, imageUrl, box {x0, x1, y0, y1}}
// with the box in the robot's map frame (metres, x towards west) through `fit`; {available:
// false} without a fit or a photo, with the record's error when it failed.
Json in_robot_frame(const Json& record, const std::optional<analysis::FrameFit>& fit);
// GET /api/terrasculpt/aerial for one core: its photo placed in its robot frame.
Json editor_aerial(const Services& services, const config::Settings& settings, const std::string& core);

// The bytes of GET /aerial.png, absent when there is no photo.
std::optional<std::string> aerial_png(const Services& services, const config::Settings& settings,
                                      const AerialQuery& query);

struct Answer {
  int status = 200;
  Json body;
};
// POST /api/aerial/align: stores and saves the core's photo offset. `robot` must name a
// configured robot's serial; without one the scoped core is aligned.
Answer align(config::LiveSettings& settings, const Json& body, const std::string& scoped_core);

// The wall map's photo of every core for the aspect asked (the query's `a`): its source after
// any fallback from a failing "google", the clamped shape and the box on the Earth it is drawn
// over. Absent without a fix of the yard. When no photo can be had (no network, a yard outside
// the imagery) `photo` is false, `source` empty and the box is the yard's own, so the yard can
// still be drawn in it.
struct WallPhoto {
  std::string source;
  double shape = 1.0;
  pending::Bounds geo_box;
  bool photo = true;
};
std::optional<WallPhoto> wall_photo(const Services& services, const config::Settings& settings,
                                    const std::string& aspect);

// Forgets the core's bounds, frames it again and deletes the cached photo of its default
// box for "usgs" and "google"; the number of files deleted (0 without a fix).
int drop_aerial_cache(const Services& services, const config::Settings& settings, const std::string& core);

// One record per watched core with a fix, for the support report and the page's debug panel.
Json aerial_diagnostics(const Services& services, const config::Settings& settings);

}  // namespace corvale::aerial_view
