// The Home Assistant family: the integration has no session, so these routes are open without
// the site login. Once the owner sets a control password its commands carry it as their bearer
// token, as a browser's commands need a session for it; the summary and the plans stay
// readable. The control switch still applies, and blades, the blower and driving are never
// commanded from there, since a stop could arrive late.
#include <string>

#include "app/base/log.h"
#include "app/base/version.h"
#include "app/bridge/homeassistant.h"
#include "app/robot/plan_rules.h"
#include "app/routes/control_routes.h"
#include "app/web/handler.h"
#include "app/web/web.h"

namespace corvale::control_routes {

namespace {

using handler::Handler;

constexpr std::string_view HA_PREFIX = "/api/ha/control/";

bool refused_from_home_assistant(std::string_view action) {
  return action == "blades" || action == "blower" || action == "drive";
}

// The token of an "Authorization: Bearer <token>" header (the scheme in any case), or absent.
std::optional<std::string> bearer_token(std::string_view header) {
  const std::string_view value = web::trim(header);
  constexpr std::string_view SCHEME = "bearer ";
  if (value.size() <= SCHEME.size() || web::lower(value.substr(0, SCHEME.size())) != SCHEME) return std::nullopt;
  const std::string_view token = web::trim(value.substr(SCHEME.size()));
  return token.empty() ? std::nullopt : std::optional<std::string>(token);
}

// Whether the command carries the control password; answers the refusal itself when not.
bool carries_the_password(Context& context, Handler& h) {
  const auto token = bearer_token(h.request().headers.value("Authorization"));
  const detail::PasswordCheck check =
      token ? detail::check_control_password(context, h, *token) : detail::PasswordCheck::wrong;
  if (check == detail::PasswordCheck::right) return true;
  if (check == detail::PasswordCheck::wrong) {
    if (token) log::named<"control">()->warn("wrong control password from Home Assistant at {}", detail::address_of(h));
    h.send_json(401, detail::refusal(CONTROL_PASSWORD_WANTED), {{"WWW-Authenticate", "Bearer realm=\"Corvale\""}});
  }
  return false;
}

void ha_command(Context& context, Handler& h) {
  const std::string action = h.route().substr(HA_PREFIX.size());
  const config::Settings settings = context.settings.copy();
  if (!settings.control_enabled) {
    h.send_json(404, detail::refusal(SWITCHED_OFF));
    return;
  }
  if (!settings.control_password.empty() && !carries_the_password(context, h)) return;
  if (refused_from_home_assistant(action)) {
    h.send_json(200, detail::refusal(NOT_FROM_HOME_ASSISTANT));
    return;
  }
  const Outcome outcome = run_control(context, action, h.body(), true);
  h.send_json(outcome.status, outcome.body);
}

// The active robot with that serial, else the first active one.
std::optional<config::Robot> plans_robot(const config::Settings& settings, const std::optional<std::string>& serial) {
  const auto robots = settings.active_robots();
  for (const auto& robot : robots) {
    if (serial && robot.serial == *serial) return robot;
  }
  if (robots.empty()) return std::nullopt;
  return robots.front();
}

Json ha_plans(Context& context, Handler& h) {
  const config::Settings settings = context.settings.copy();
  if (!settings.has_account()) {
    return {{"plans", Json::array()}, {"error", NO_ACCOUNT_FOR_PLANS}};
  }
  const auto robot = plans_robot(settings, h.query("serial"));
  if (!robot) return {{"plans", Json::array()}};
  try {
    const Json read =
        context.services.map_editing->ask(robot->serial, [](terrasculpt::Editor& editor) { return editor.read_plans(); });
    Json listed = Json::array();
    for (const Json& plan : plan::by_name(read.is_array() ? read : Json::array())) {
      if (!plan.is_object()) continue;
      listed.push_back({{"id", plan.value("id", Json())}, {"name", plan.value("name", Json())}});
    }
    return {{"plans", listed}, {"serial", robot->serial}};
  } catch (const std::exception& e) {
    return {{"plans", Json::array()}, {"error", "Could not reach your Yarbo: " + detail::cut(e.what())}};
  }
}

// What Home Assistant shows of a link already built; none is built for it.
Json link_summary(const control::RobotControl& link) {
  const Json status = link.status();
  Json summary = Json::object();
  for (const char* key : {"controlling", "blades", "blower", "headType", "headName", "capabilities"}) {
    summary[key] = status.value(key, Json());
  }
  return summary;
}

Json ha_document(Context& context) {
  const config::Settings settings = context.settings.copy();
  const auto robots = settings.active_robots();
  Json document =
      context.store ? homeassistant::api_payload(*context.store, robots, std::string(VERSION), context.site.clock)
                    : Json{{"corvale", {{"version", VERSION}, {"manufacturer", "Corvale"}}}, {"robots", Json::array()}};
  document["control_enabled"] = settings.control_enabled;
  if (!context.fleet) return document;
  for (Json& robot : document["robots"]) {
    if (auto link = context.fleet->existing(robot.value("serial", ""))) robot["control"] = link_summary(*link);
  }
  return document;
}

}  // namespace

namespace detail {

void register_home_assistant_routes(routes::Table& table, Context& context) {
  table.post_prefix(
      std::string(HA_PREFIX), [&context](Handler& h) { ha_command(context, h); }, routes::JSON_BODY_CAP,
      routes::Access::open);
  table.get(
      "/api/ha", [&context](Handler& h) { h.send_json(200, ha_document(context)); }, routes::Access::open);
  table.get(
      "/api/ha/plans", [&context](Handler& h) { h.send_json(200, ha_plans(context, h)); }, routes::Access::open);
}

}  // namespace detail

}  // namespace corvale::control_routes
