// The one command path and its action table.
#include <functional>
#include <map>
#include <memory>

#include "app/base/log.h"
#include "app/base/protocol.h"
#include "app/robot/control.h"
#include "app/routes/body_flags.h"
#include "app/routes/control_routes.h"
#include "app/web/gates.h"
#include "app/web/handler.h"

namespace corvale::control_routes {

namespace {

using control::RobotControl;

double number_or_zero(const Json& body, std::string_view key) {
  const auto found = body.find(key);
  if (found == body.end() || found->is_null()) return 0;
  if (found->is_number()) return found->get<double>();
  if (found->is_boolean()) return found->get<bool>() ? 1 : 0;
  throw control::ControlError(std::string(key) + " is not a number.");
}

// The actions that take the switch `on`.
bool takes_switch(std::string_view action) { return action == "lights" || action == "camera" || action == "blades"; }

// Nothing goes out for a robot parked on the charger with no job open: a stop there would
// only wake it off the charge.
std::optional<Json> stop(RobotControl& link) {
  if (link.nothing_to_stop()) return Json{{"ok", true}, {"message", ALREADY_STOPPED}};
  link.halt();
  link.end_job();
  link.publish(protocol::command::SET_WORKING_STATE, Json{{"state", 0}});
  return std::nullopt;
}

using Action = std::function<std::optional<Json>(Context&, RobotControl&, const Json& body)>;

std::optional<Json> done() { return std::nullopt; }

const std::map<std::string, Action, std::less<>>& actions() {
  static const std::map<std::string, Action, std::less<>> table = {
      {"take", [](Context&, RobotControl& link, const Json&) { return link.take_control(), done(); }},
      {"release", [](Context&, RobotControl& link, const Json&) { return link.release(), done(); }},
      {"drive",
       [](Context&, RobotControl& link, const Json& body) {
         return link.drive(number_or_zero(body, "linear"), number_or_zero(body, "angular")), done();
       }},
      {"lights", [](Context&, RobotControl& link,
                    const Json& body) { return link.lights(body_flags::flag(body, "on")), done(); }},
      {"camera", [](Context&, RobotControl& link,
                    const Json& body) { return link.camera(body_flags::flag(body, "on")), done(); }},
      {"dock", [](Context&, RobotControl& link, const Json&) { return link.dock(), done(); }},
      {"end-job", [](Context&, RobotControl& link, const Json&) { return link.end_job(), done(); }},
      {"stop", [](Context&, RobotControl& link, const Json&) { return stop(link); }},
      {"pause", [](Context&, RobotControl& link, const Json&) { return link.pause(), done(); }},
      {"resume", [](Context&, RobotControl& link, const Json&) { return link.resume(), done(); }},
      {"start-plan",
       [](Context& context, RobotControl& link, const Json& body) {
         const Json plan_id = body.value("planId", Json());
         const std::string plan_text = plan_id.is_string() ? plan_id.get<std::string>() : plan_id.dump();
         context.services.mowing_direction->sync(link.serial(), "manual start of plan " + plan_text);
         return link.start_plan(plan_id, number_or_zero(body, "percent")), done();
       }},
      {"blade-height", [](Context&, RobotControl& link,
                          const Json& body) { return link.blade_height(number_or_zero(body, "value")), done(); }},
      {"blades", [](Context&, RobotControl& link,
                    const Json& body) { return link.blades(body_flags::flag(body, "on")), done(); }},
      {"blower",
       [](Context&, RobotControl& link, const Json& body) {
         return link.blower(static_cast<double>(static_cast<std::int64_t>(number_or_zero(body, "vel")))), done();
       }},
      {"head-lift", [](Context&, RobotControl& link,
                       const Json& body) { return link.head_lift(number_or_zero(body, "value")), done(); }},
      {"chute-angle", [](Context&, RobotControl& link,
                         const Json& body) { return link.chute_angle(number_or_zero(body, "value")), done(); }},
  };
  return table;
}

// The owner's own commands take precedence over a parked scheduler run that would otherwise
// resume the job they just stopped.
bool stands_the_scheduler_down(std::string_view action) {
  return action == "release" || action == "dock" || action == "pause";
}

Outcome halt_every_link(Context& context) {
  if (context.fleet) {
    for (const auto& robot : context.settings.copy().active_robots()) {
      if (auto link = context.fleet->existing(robot.serial)) link->halt();
    }
  }
  return {200, Json{{"ok", true}}};
}

std::optional<std::string> body_serial(const Json& body) {
  const auto found = body.find("serial");
  if (found == body.end() || found->is_null()) return std::nullopt;
  return found->is_string() ? found->get<std::string>() : found->dump();
}

std::shared_ptr<RobotControl> link_for(Context& context, const Json& body) {
  const config::Robot robot = gates::robot_for(context.settings.copy(), body_serial(body));
  if (!context.fleet) throw control::ControlError(std::string(control::SIGN_IN_FIRST));
  return context.fleet->get(robot.host, robot.serial, static_cast<int>(robot.port));
}

Outcome carry_out(Context& context, const std::string& action, const Json& body, bool home_assistant) {
  if (action == "halt") return halt_every_link(context);
  // The robot and its link come first, so a command for no usable robot says why.
  const auto link = link_for(context, body);
  const auto found = actions().find(action);
  if (found == actions().end()) return {404, detail::refusal(UNKNOWN_ACTION)};
  // Home Assistant has no separate take step.
  if (home_assistant && action == "head-lift" && !link->controlling()) link->take_control();
  if (stands_the_scheduler_down(action)) context.services.scheduler->stand_down(link->serial(), action);
  if (auto answer = found->second(context, *link, body)) return {200, *answer};
  return {200, Json{{"ok", true}, {"status", link->status()}}};
}

}  // namespace

Outcome run_control(Context& context, const std::string& action, const Json& body, bool home_assistant) {
  try {
    // A malformed switch is refused before anything is asked of the robot.
    if (takes_switch(action)) body_flags::flag(body, "on");
    return carry_out(context, action, body, home_assistant);
  } catch (const handler::BodyRefused& e) {
    return {400, detail::refusal(e.what())};
  } catch (const control::ControlError& e) {
    return {200, detail::refusal(e.what())};
  } catch (const std::exception& e) {
    log::named<"control">()->error("control action {} failed: {}", action, e.what());
    return {500, detail::refusal(e.what())};
  }
}

}  // namespace corvale::control_routes
