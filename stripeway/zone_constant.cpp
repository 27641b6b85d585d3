/*
 * Learns a zone's constant from a recorded route and applies it to find the setting for a wanted
 * bearing. The route is cut into steps, the steps are averaged into one axis with a strength, and
 * the constant is that axis less the setting, provided the route is long and straight enough.
 * route_for_measured uses the same relation the other way round, so the two must keep matching
 * signs.
 */
#include "stripeway/zone_constant.h"

#include <cmath>
#include <complex>
#include <string>

#include "app/base/json_text.h"
#include "app/base/num_text.h"
#include "stripeway/errors.h"
#include "stripeway/loose.h"

namespace stripeway {
namespace {

// A route point's position, absent when it is no record or a coordinate is missing or no number.
std::optional<Step> position(const Json& point) {
  if (!point.is_object()) return std::nullopt;
  const Json& x = corvale::member_or_null(point, "x");
  const Json& y = corvale::member_or_null(point, "y");
  if (!x.is_number() || !y.is_number()) return std::nullopt;
  // Step serves here as a plain pair: dx and dy hold the point's x and y.
  return Step{x.get<double>(), y.get<double>()};
}

}  // namespace

std::optional<double> area_heading(const Json& params) {
  const Json& block = corvale::member_or_null(params, BLOCK);
  if (!block.is_object()) return std::nullopt;
  auto setting = block.find(KEY);
  if (setting == block.end()) return std::nullopt;
  return from_robot(*setting);
}

std::vector<Step> path_steps(const Json& path, double max_step) {
  std::vector<Step> steps;
  if (!truthy(path)) return steps;
  if (!path.is_array())
    throw ConversionError("route " + corvale::json_text::compact(path) + " is not a list of points");
  for (std::size_t i = 1; i < path.size(); ++i) {
    std::optional<Step> a = position(path[i - 1]);
    std::optional<Step> b = position(path[i]);
    // A bad point loses the steps on both its sides; its neighbours are not joined across it.
    if (!a || !b) continue;
    double dx = b->dx - a->dx;
    double dy = b->dy - a->dy;
    // A longer jump is dropped, but its far end still starts the next step.
    if (std::pow(dx * dx + dy * dy, 0.5) <= max_step) steps.push_back({dx, dy});
  }
  return steps;
}

std::optional<StripeAxis> stripe_axis(std::span<const Step> steps) {
  std::complex<double> acc(0.0, 0.0);
  double travel = 0.0;
  for (const Step& step : steps) {
    double length = std::hypot(step.dx, step.dy);
    if (length <= 0.0) continue;
    double theta = std::atan2(step.dx, step.dy);
    // Doubled, two steps 180 degrees apart point the same way.
    acc = acc + length * std::exp(std::complex<double>(0.0, 2.0 * theta));
    travel = travel + length;
  }
  if (travel <= 0.0) return std::nullopt;
  // Halving undoes the doubling. Ten metres north and ten south double to 0 and 360 degrees and
  // add up, giving strength 1; ten north and ten west double to 0 and 180 and cancel to about 0.
  return StripeAxis{canon(degrees(std::arg(acc) / 2.0)), std::abs(acc) / travel, travel};
}

double constant_from_mow(const Json& map_axis, const Json& route_angle) {
  // Axis 30 under setting 130 gives -100, which canon turns into 80; checking back, 130 + 80 =
  // 210, which is axis 30 again.
  return canon(canon(map_axis) - canon(route_angle));
}

Established establish(const Json& path, const Json& route_angle, const EstablishOptions& options) {
  Established out;
  std::optional<StripeAxis> res = stripe_axis(path_steps(path));
  if (!res) {
    out.meta["reason"] = "no path recorded";
    return out;
  }
  // Filled in before the tests, so a refused route still reports its figures beside the reason.
  out.meta["axis"] = res->axis;
  out.meta["R"] = res->r;
  out.meta["travel"] = res->travel;
  using corvale::num_text::fixed;
  if (res->travel < options.min_travel) {
    out.meta["reason"] = "only " + fixed(res->travel, 0) + " m of plan, need " + fixed(options.min_travel, 0);
    return out;
  }
  if (res->r < options.min_r) {
    out.meta["reason"] = "no clear direction (R=" + fixed(res->r, 2) + ")";
    return out;
  }
  out.constant = constant_from_mow(res->axis, route_angle);
  return out;
}

double route_for_measured(const Json& c, const Json& bearing) {
  double constant = real_or_throw(c, "zone constant");
  // The bearing is negated because it runs clockwise while axis angles grow from north towards
  // west. For bearing 30 and constant 80, -30 - 80 = -110 gives heading 70, whose axis 70 + 80 =
  // 150 is canon(-30).
  return canon(-canon(bearing) - constant);
}

}  // namespace stripeway
