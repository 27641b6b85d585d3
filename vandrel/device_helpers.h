// Helpers over one robot's data: its topics by name (through the device registry, with the
// fallback to the default type), a value at a dotted path of a status payload, the active
// network from the robot's route priorities, its local frame to GPS, and its yard map as
// GeoJSON. Pure functions over the given registry (the built-in one by default); safe from
// any thread. Topic lookups raise YarboSDKError.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "app/base/json.h"
#include "vandrel/device_registry.h"

namespace vandrel {

using corvale::Json;

// Interface name -> display name, in the order ties are settled.
inline constexpr std::pair<std::string_view, std::string_view> NETWORK_INTERFACE_MAP[] = {
    {"hg0", "Halow"}, {"wlan0", "Wifi"}, {"wwan0", "4G"}};
inline constexpr double METRES_PER_DEGREE_LATITUDE = 111320.0;

// The type's first "device_msg" topic for the serial.
std::string resolve_device_msg_topic(std::string_view sn, std::string_view type_id,
                                     const DeviceRegistry& registry = device_registry());
// The type's first topic named `topic_name` for the serial.
std::string resolve_topic_by_name(std::string_view sn, std::string_view type_id, std::string_view topic_name,
                                  const DeviceRegistry& registry = device_registry());

// The value at a dotted path ("HeadMsg.head_type"), or absent when a key is missing, a step
// is not an object, or the value is null.
std::optional<Json> extract_field(const Json& data, std::string_view field_path);

// The display name of the interface with the smallest priority (-1 and other negatives mean
// not available; a value that is not a number is skipped), or absent.
std::optional<std::string> extract_active_network(const Json& route_priority);

// A point of the robot frame (metres, X towards west, Y towards north) as (latitude,
// longitude) around the reference.
std::pair<double, double> convert_local_to_gps(double ref_lat, double ref_lon, double local_x, double local_y);

// The yard map's zones, paths and charging points as a GeoJSON FeatureCollection. A shape is
// placed by its own "ref" when both its values are non-zero, else by `fallback_ref` (its
// "ref" member, or itself) when both values are there; shapes with neither are left out.
Json convert_map_to_geojson(const Json& map_data, const Json& fallback_ref = nullptr);

}  // namespace vandrel
