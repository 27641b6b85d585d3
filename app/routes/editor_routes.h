// The map editor's routes under /api/terrasculpt/: the robot's yard map, area settings and
// map backups read and changed through the process's one editor session, on one target core
// the install records. Every answer is status 200 with the result under its key or the
// failure's text under "error", so the editor shows it in place. A map write waits for no
// running job: it is refused before the robot is contacted, and asked again under the
// session's lock just before the work; a write that went through schedules one re-sync of
// the stored yard map. The account sign-in and sign-out of the family are settings routes.
// The context's members must outlive the route table.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "analysis/local_frame.h"
#include "app/base/clock.h"
#include "app/insight/jobstate.h"
#include "app/insight/trouble.h"
#include "app/settings/config_live.h"
#include "app/web/routes.h"
#include "app/web/services.h"

namespace corvale::editor_routes {

inline constexpr std::string_view WORKING_SENTENCE =
    "Yarbo is working right now. The map can be changed once it has finished or you have sent it to the dock. "
    "Nothing was changed.";
inline constexpr std::string_view NO_ZONE_ID = "no zone id given; nothing was saved";
inline constexpr std::string_view NO_SETTINGS = "no settings given; this endpoint only saves";
inline constexpr std::size_t ERROR_CHARS = 200;

struct Context {
  config::LiveSettings& settings;
  // The map-editing slot is the way to the robot's map.
  services::Services& services;
  // The recording's read-only query (job state, the robot's place, its head).
  jobstate::Query query;
  // The watched serials, first first.
  std::function<std::vector<std::string>()> watched;
  // After a map write that went through: re-reads the stored yard map of the serial later.
  std::function<void(const std::string& serial)> resync;
  Clock& clock;
  // {spots, cellSize} of the serial's trouble spots in the robot's map frame; never throws.
  std::function<Json(const std::string& serial)> trouble;
  // The serial's aerial photo placed in its robot frame ({available, imageUrl, box}); never throws.
  std::function<Json(const std::string& serial)> aerial;
};

// One trouble spot for the editor: {n, x, y, category, sentence, area}, placed in the robot
// frame (x towards west) through the fitted frame.
Json spot_in_frame(const trouble::Spot& spot, const analysis::FrameFit& fit, int n, std::string_view units);

void register_routes(routes::Table& table, Context& context);

}  // namespace corvale::editor_routes
