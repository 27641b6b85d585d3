/*
 * Turns a yard map and a list of area ids into straight legs. plan_route() looks up each area,
 * turns its outline so that the stripes run along y, cuts it with evenly spaced lines and turns
 * the cut points back into the map's frame. Unusable areas are passed over without an error, so a
 * poor map gives a shorter or empty route.
 */
#include "tests/fakes/mower_route.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace corvale::testing {
namespace {

std::vector<RoutePoint> outline_of(const Json& area) {
  std::vector<RoutePoint> points;
  const Json range = area.is_object() ? area.value("range", Json::array()) : Json::array();
  if (!range.is_array()) return points;
  for (const Json& point : range) {
    // A point without numeric x and y is left out, and its neighbours are joined directly.
    if (point.is_object() && point.value("x", Json()).is_number() && point.value("y", Json()).is_number()) {
      points.push_back({point["x"].get<double>(), point["y"].get<double>()});
    }
  }
  return points;
}

// The modulo joins the last point to the first, and the absolute value makes either direction
// round the outline give the same result. A square of side 2 gives twice = 8, so 4.
double shoelace(const std::vector<RoutePoint>& ring) {
  double twice = 0;
  for (std::size_t i = 0; i < ring.size(); ++i) {
    const RoutePoint& a = ring[i];
    const RoutePoint& b = ring[(i + 1) % ring.size()];
    twice += a.x * b.y - b.x * a.y;
  }
  return std::abs(twice) / 2;
}

// Where the line x = `x` crosses the outline: its lowest and highest crossing, or absent.
std::optional<std::pair<double, double>> crossing(const std::vector<RoutePoint>& ring, double x) {
  std::optional<std::pair<double, double>> span;
  for (std::size_t i = 0; i < ring.size(); ++i) {
    const RoutePoint& a = ring[i];
    const RoutePoint& b = ring[(i + 1) % ring.size()];
    // An edge with a.x == b.x would divide by zero below; its ends also belong to the edges next
    // to it.
    if (a.x == b.x || x < std::min(a.x, b.x) || x > std::max(a.x, b.x)) continue;
    const double y = a.y + (b.y - a.y) * (x - a.x) / (b.x - a.x);
    span = span ? std::pair{std::min(span->first, y), std::max(span->second, y)} : std::pair{y, y};
  }
  return span;
}

const Json* area_with_id(const Json& map, int id) {
  if (!map.is_object() || !map.contains("areas") || !map.at("areas").is_array()) return nullptr;
  for (const Json& area : map.at("areas")) {
    if (area.is_object() && area.value("id", Json()).is_number_integer() && area["id"].get<int>() == id) return &area;
  }
  return nullptr;
}

// The frame turned by a stripe axis: its first coordinate runs across the stripes, its second
// along them, so the stripes of the turned outline run north and south.
struct Turned {
  // At 90 degrees c is 0 and s is 1: to() takes (1, 0) to (0, 1), and back() undoes it.
  double c, s;  // the axis angle's cosine and sine
  RoutePoint to(RoutePoint p) const { return {p.x * c - p.y * s, p.x * s + p.y * c}; }
  RoutePoint back(RoutePoint p) const { return {p.x * c + p.y * s, -p.x * s + p.y * c}; }
};

}  // namespace

MowerRoute plan_route(const Json& map, const std::vector<int>& area_ids, double spacing, const StripeAxis& axis) {
  MowerRoute route;
  for (int id : area_ids) {
    const Json* area = area_with_id(map, id);
    if (!area) continue;
    std::vector<RoutePoint> ring = outline_of(*area);
    if (ring.size() < 3) continue;
    const double area_m2 = shoelace(ring);
    route.area_m2 += area_m2;
    route.areas_m2[id] += area_m2;
    const double radians = axis ? axis(id) * std::numbers::pi / 180.0 : 0.0;
    const Turned turned{std::cos(radians), std::sin(radians)};
    for (RoutePoint& point : ring) point = turned.to(point);
    const auto [low, high] = std::minmax_element(ring.begin(), ring.end(),
                                                 [](const RoutePoint& a, const RoutePoint& b) { return a.x < b.x; });
    const double x0 = low->x;
    // At least one stripe, even in an area narrower than spacing, which must be above zero. Width
    // 5 and spacing 2 give stripes at x0 + 1 and x0 + 3; width 1 gives one in the middle, at x0 +
    // 0.5.
    const int stripes = std::max(1, static_cast<int>((high->x - x0) / spacing));
    bool entered = false;
    for (int s = 0; s < stripes; ++s) {
      const double x = x0 + (s + 0.5) * std::min(spacing, (high->x - x0) / stripes);
      // Only the outermost crossings count, so a stripe runs straight over a notch in the outline.
      const auto span = crossing(ring, x);
      if (!span) continue;
      // Even stripes run up and odd ones down, so a stripe begins near the end of the one before.
      const bool forth = s % 2 == 0;
      const RoutePoint from = turned.back({x, forth ? span->first : span->second});
      const RoutePoint to = turned.back({x, forth ? span->second : span->first});
      // The way to the area's first stripe is a drive; later stripes are reached by a turn.
      route.legs.push_back({from, entered ? id : -1, entered});
      route.legs.push_back({to, id, true});
      entered = true;
    }
  }
  return route;
}

std::optional<Json> find_plan(const Json& plans, const Json& id) {
  const Json list = plans.is_object() ? plans.value("data", Json::array()) : plans;
  if (!list.is_array()) return std::nullopt;
  for (const Json& plan : list) {
    if (!plan.is_object() || !plan.contains("id")) continue;
    const Json& own = plan["id"];
    // A stored number 7 also matches the string id "7"; a stored "7" does not match the number 7.
    const bool same = own == id || (own.is_number() && id.is_string() && own.dump() == id.get<std::string>());
    if (same) return plan;
  }
  return std::nullopt;
}

RoutePoint dock_of(const Json& map) {
  const Json docks = map.is_object() ? map.value("allchargingData", Json::array()) : Json::array();
  if (!docks.is_array() || docks.empty()) return {};
  // Only the first dock is read, from the same "range" list that holds an area's outline.
  const std::vector<RoutePoint> points = outline_of(docks[0]);
  return points.empty() ? RoutePoint{} : points.front();
}

}  // namespace corvale::testing
