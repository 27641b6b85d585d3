// The routes the settings page looks after the recording with: its size, the purge preview and the
// purge (only with the typed confirmation), and the maintenance jobs. Each job runs inside its
// request and drops the narrowest cache level that covers what it changed. Branches run on
// request threads; the store serialises its own writes, so recorders keep writing meanwhile.
#pragma once

#include <array>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "app/base/json.h"
#include "app/settings/config_live.h"
#include "app/store/record_store.h"
#include "app/web/routes.h"

namespace corvale::storage_routes {

// The feature kinds of the robot's yard map, in the order their counts are given.
inline constexpr std::array<std::string_view, 8> SHAPE_TYPES = {
    "areas", "nogozones", "novisionzones", "elec_fence", "pathways", "sidewalks", "deadends", "allchargingData"};
inline constexpr double MAP_TIMEOUT_S = 45.0;
inline constexpr std::size_t ERROR_TEXT_LIMIT = 200;
inline constexpr std::string_view CONFIRMATION = "DELETE";
inline constexpr std::string_view BAD_DAYS =
    "olderThanDays must be a number of days (0 or empty for everything).";

// What the maintenance jobs ask of the yard.
struct YardUpkeep {
  std::function<void()> recording_changed;  // drops every cache level
  std::function<void()> map_changed;        // drops what the yard map feeds
  // Reads a robot's yard map now, waiting up to `timeout` seconds; throws with an owner
  // sentence on failure.
  std::function<Json(const std::string& serial, double timeout)> robot_yard_map;
  // Deletes the robot's cached aerial photo; true when one was deleted.
  std::function<bool(const std::string& serial)> drop_aerial_photo;
};

// What the routes read of the server; the store and settings must outlive the table.
struct Context {
  storage::RecordStore& store;
  config::LiveSettings& settings;
  YardUpkeep yard;
};

// `olderThanDays` of a purge body: absent (everything) or a number of days; a text that is
// not a number, a negative or a non-finite value gives the refusal text.
using Days = std::variant<std::optional<double>, std::string>;
Days older_than_days(const Json& body);

// The first `limit` characters (code points) of a UTF-8 text.
std::string first_characters(std::string_view text, std::size_t limit);

// The counts of a yard map: each feature kind with a non-empty list and its number of shapes.
Json shape_counts(const Json& map);

// The maintenance jobs fetch the yard map again, re-extract the sample columns or compact the
// file. A changed recording (purge, re-extraction, compaction) drops every cache level; a newly
// stored yard map drops what the map feeds; the same map again drops only the cached photo.
void register_routes(routes::Table& table, Context& context);

}  // namespace corvale::storage_routes
