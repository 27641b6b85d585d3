/*
 * Resolves a robot's topics and turns its raw JSON into values a consumer can use. Topic lookups
 * go from type id to DeviceType to the named template, which is then filled with the serial. The
 * map conversion picks a reference for each shape, turns its local points into GPS positions and
 * wraps them as features. Incomplete map shapes are skipped one by one, so one of them does not
 * cost the rest of the map, whereas topic lookups throw.
 */
#include "vandrel/device_helpers.h"

#include <cmath>
#include <numbers>

#include "app/base/num_text.h"
#include "vandrel/exceptions.h"

namespace vandrel {
namespace {

// The pointer leads into `type`, so it is good only as long as the registry that owns the type.
const TopicDefinition* topic_named(const DeviceType& type, std::string_view name) {
  for (const TopicDefinition& topic : type.topics) {
    if (topic.name == name) return &topic;
  }
  return nullptr;
}

// The registry falls back to the default type for an unfamiliar id, so this throws only when the
// default type is missing as well.
const DeviceType& known_type(std::string_view type_id, const DeviceRegistry& registry) {
  const DeviceType* type = registry.get_device_type(type_id);
  if (type == nullptr) throw YarboSDKError("Unknown device type: " + std::string(type_id));
  return *type;
}

// Strict on purpose of type: a boolean or a numeric text such as "12" counts as absent.
std::optional<double> number(const Json& value) {
  if (!value.is_number()) return std::nullopt;
  return value.get<double>();
}

struct Reference {
  double latitude;
  double longitude;
};

// The shape's own reference when both values are non-zero, else the fallback's when both
// are present (zero allowed there), else none.
std::optional<Reference> reference_of(const Json& shape, const Json& fallback) {
  Json own = corvale::member_or_null(shape, "ref");
  auto lat = number(corvale::member_or_null(own, "latitude"));
  auto lon = number(corvale::member_or_null(own, "longitude"));
  if (lat && lon && *lat != 0.0 && *lon != 0.0) return Reference{*lat, *lon};
  // A "ref" member decides alone once it is there: if it is incomplete, coordinates beside it in
  // the fallback are not tried.
  Json base = fallback.is_object() && fallback.contains("ref") ? corvale::member_or_null(fallback, "ref") : fallback;
  lat = number(corvale::member_or_null(base, "latitude"));
  lon = number(corvale::member_or_null(base, "longitude"));
  if (lat && lon) return Reference{*lat, *lon};
  return std::nullopt;
}

// A missing or non-numeric coordinate counts as 0. GeoJSON wants longitude before latitude, the
// reverse of what convert_local_to_gps returns. Seven decimals keep about one centimetre of
// latitude.
Json position(const Reference& ref, const Json& point) {
  double x = number(corvale::member_or_null(point, "x")).value_or(0.0);
  double y = number(corvale::member_or_null(point, "y")).value_or(0.0);
  auto [lat, lon] = convert_local_to_gps(ref.latitude, ref.longitude, x, y);
  return Json::array({corvale::num_text::round_half_even(lon, 7), corvale::num_text::round_half_even(lat, 7)});
}

Json positions(const Reference& ref, const Json& shape) {
  Json out = Json::array();
  Json range = corvale::member_or_null(shape, "range");
  // The empty result falls below the minimum point count in add_shapes, so a shape without a range
  // is left out.
  if (!range.is_array()) return out;
  for (const Json& point : range) out.push_back(position(ref, point));
  return out;
}

Json feature(Json geometry, Json properties) {
  return Json{{"type", "Feature"}, {"geometry", std::move(geometry)}, {"properties", std::move(properties)}};
}

// A missing name becomes an empty text, while a missing id stays null. The zone type is the map
// key the shape was found under.
Json zone_properties(const Json& shape, std::string_view zone_type) {
  Json name = corvale::member_or_null(shape, "name");
  return Json{{"id", corvale::member_or_null(shape, "id")}, {"name", name.is_null() ? Json("") : name}, {"zone_type", zone_type}};
}

// Zones are closed rings of at least three points; paths open lines of at least two.
struct ShapeKind {
  const char* geometry;
  // Counted before a ring is closed, so the repeated first point does not help a shape reach it.
  std::size_t min_points;
  bool ring;
};
constexpr ShapeKind POLYGON = {"Polygon", 3, true};
constexpr ShapeKind LINE = {"LineString", 2, false};

void add_shapes(Json& features, const Json& map, std::string_view key, const Json& fallback, const ShapeKind& kind) {
  Json shapes = corvale::member_or_null(map, key);
  if (!shapes.is_array()) return;
  for (const Json& shape : shapes) {
    auto ref = reference_of(shape, fallback);
    if (!ref) continue;
    Json points = positions(*ref, shape);
    if (points.size() < kind.min_points) continue;
    // GeoJSON requires a ring to end on its first position: corners A, B, C become A, B, C, A. The
    // comparison uses rounded positions, so a ring whose ends differ by less than the rounding
    // shows counts as closed.
    if (kind.ring && points.front() != points.back()) points.push_back(points.front());
    // Polygon coordinates are a list of rings, so the single outer ring needs one more array level
    // than a line.
    Json coordinates = kind.ring ? Json::array({std::move(points)}) : std::move(points);
    Json geometry = {{"type", kind.geometry}, {"coordinates", std::move(coordinates)}};
    features.push_back(feature(std::move(geometry), zone_properties(shape, key)));
  }
}

void add_charging_point(Json& features, const Json& station, const Json& fallback) {
  Json point = corvale::member_or_null(station, "chargingPoint");
  if (!point.is_object()) return;
  // The reference comes from the station, not from the charging point, which carries only local
  // coordinates here.
  auto ref = reference_of(station, fallback);
  if (!ref) return;
  Json name = corvale::member_or_null(station, "name");
  Json properties = {{"id", corvale::member_or_null(station, "id")},
                     {"name", name.is_null() ? Json("Charging Station") : name},
                     {"zone_type", "charging"},
                     {"enable", corvale::member_or_null(station, "enable")},
                     {"has_charging_station", corvale::member_or_null(station, "hasChargingStation")}};
  Json geometry = {{"type", "Point"}, {"coordinates", position(*ref, point)}};
  features.push_back(feature(std::move(geometry), std::move(properties)));
}

}  // namespace

std::string resolve_device_msg_topic(std::string_view sn, std::string_view type_id, const DeviceRegistry& registry) {
  const TopicDefinition* topic = topic_named(known_type(type_id, registry), "device_msg");
  if (topic == nullptr) throw YarboSDKError("No device_msg topic defined for device type: " + std::string(type_id));
  return fill_template(topic->topic_template, sn);
}

std::string resolve_topic_by_name(std::string_view sn, std::string_view type_id, std::string_view topic_name,
                                  const DeviceRegistry& registry) {
  const TopicDefinition* topic = topic_named(known_type(type_id, registry), topic_name);
  if (topic == nullptr) {
    throw YarboSDKError("No topic '" + std::string(topic_name) + "' defined for device type: " + std::string(type_id));
  }
  return fill_template(topic->topic_template, sn);
}

// Walks down by pointer and copies only the final value. For "HeadMsg.head_type" the first dot is
// at 7, so the first key is "HeadMsg" and the next starts at 8; finding no further dot ends the
// walk. Arrays cannot be stepped into, and a key that itself contains a dot cannot be reached.
std::optional<Json> extract_field(const Json& data, std::string_view field_path) {
  const Json* current = &data;
  std::size_t start = 0;
  while (true) {
    std::size_t dot = field_path.find('.', start);
    std::string_view key =
        field_path.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    if (!current->is_object()) return std::nullopt;
    auto found = current->find(key);
    if (found == current->end()) return std::nullopt;
    current = &*found;
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  if (current->is_null()) return std::nullopt;
  return *current;
}

std::optional<std::string> extract_active_network(const Json& route_priority) {
  if (!route_priority.is_object()) return std::nullopt;
  std::optional<std::string> winner;
  double best = 0.0;
  for (const auto& [interface, display] : NETWORK_INTERFACE_MAP) {
    Json value = corvale::member_or_null(route_priority, interface);
    if (!value.is_number()) continue;  // booleans are not numbers here
    double priority = value.get<double>();
    // Zero is a valid priority. The comparison keeps the earlier interface on a tie: hg0 10, wlan0
    // 5 and wwan0 5 give "Wifi".
    if (priority < 0 || (winner && priority >= best)) continue;
    winner = std::string(display);
    best = priority;
  }
  return winner;
}

// Flat approximation for short distances, with a degree of longitude shrunk by the cosine of the
// reference latitude. X is subtracted because it points west. Reference (60, 10) with x 55.66 and
// y 111.32 gives about (60.001, 9.999).
std::pair<double, double> convert_local_to_gps(double ref_lat, double ref_lon, double local_x, double local_y) {
  double latitude = ref_lat + local_y / METRES_PER_DEGREE_LATITUDE;
  double longitude = ref_lon - local_x / (METRES_PER_DEGREE_LATITUDE * std::cos(ref_lat * std::numbers::pi / 180.0));
  return {latitude, longitude};
}

Json convert_map_to_geojson(const Json& map_data, const Json& fallback_ref) {
  Json features = Json::array();
  // Features come out in the order of these keys, with zones before paths and charging points
  // last.
  for (std::string_view key : {"areas", "nogozones", "novisionzones", "elec_fence"}) {
    add_shapes(features, map_data, key, fallback_ref, POLYGON);
  }
  for (std::string_view key : {"pathways", "sidewalks", "deadends"}) {
    add_shapes(features, map_data, key, fallback_ref, LINE);
  }
  Json single = corvale::member_or_null(map_data, "chargingData");
  if (single.is_object()) add_charging_point(features, single, fallback_ref);
  Json stations = corvale::member_or_null(map_data, "allchargingData");
  if (stations.is_array()) {
    for (const Json& station : stations) add_charging_point(features, station, fallback_ref);
  }
  return Json{{"type", "FeatureCollection"}, {"features", std::move(features)}};
}

}  // namespace vandrel
