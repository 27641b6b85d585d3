// The controller hand-over and the job commands over the editor's own link: published, not
// confirmed; only the grant of the controller role is waited for.
#include <algorithm>

#include "app/base/errors.h"
#include "terrasculpt/errors.h"
#include "terrasculpt/terrasculptor.h"
#include "terrasculpt/whole_numbers.h"
#include "vandrel/json_values.h"

namespace terrasculpt {
namespace {

constexpr double NUDGE_EVERY = 2.0;
constexpr double BEFORE_WORKING_STATE = 0.45;
constexpr double SOFT_TIMEOUT = 3.0;
constexpr double BEFORE_FOLLOW_UP = 0.3;

// A get_controller reply grants the role when its state reads as the whole number 0; a
// missing state is a refusal, and one that does not read as a number grants nothing.
bool grants(const Json& reply) {
  auto state = reply.find("state");
  if (state == reply.end()) return false;
  try {
    return whole_number(*state, "state") == 0;
  } catch (const corvale::ValueError&) {
    return false;
  }
}

}  // namespace

bool Terrasculptor::control_granted(ReplyLog::Reader& reader) {
  // A refusal does not end the wait: a later grant still counts.
  while (std::optional<Json> reply = reader.next_match("get_controller")) {
    if (grants(*reply)) return true;
  }
  return false;
}

bool Terrasculptor::take_control(double timeout, bool require, bool nudge) {
  corvale::Clock& clock = *options_.clock;
  ReplyLog::Reader reader(*replies_);
  publish("get_controller", Json::object());
  const double start = clock.monotonic();
  const double deadline = start + timeout;
  double next_ask = start + NUDGE_EVERY;
  bool granted = false;
  while (clock.monotonic() < deadline) {
    if (control_granted(reader)) {
      granted = true;
      break;
    }
    if (nudge && clock.monotonic() >= next_ask) {
      publish("get_controller", Json::object());
      next_ask = clock.monotonic() + NUDGE_EVERY;
    }
    clock.sleep_for(SCAN_PAUSE, {});
  }
  if (!granted && require) {
    throw TerrasculptError(
        "The robot did not hand over control. If the Yarbo app is open on a phone, close it and try again.");
  }
  clock.sleep_for(BEFORE_WORKING_STATE, {});
  publish("set_working_state", Json{{"state", 1}, {"source", "app"}});
  return granted;
}

bool Terrasculptor::soft_control() { return take_control(SOFT_TIMEOUT, false, false); }

Json Terrasculptor::start_plan(const Json& plan_id, const Json& percent) {
  bool granted = soft_control();
  Json id;
  try {
    id = whole_number(plan_id, "plan id");
  } catch (const corvale::ValueError&) {
    id = vandrel::plain_text(plan_id);  // a name the robot may know
  }
  std::int64_t share = vandrel::truthy(percent) ? whole_number(percent, "percent") : 0;
  publish("start_plan", Json{{"id", id}, {"percent", std::clamp<std::int64_t>(share, 0, 100)}});
  return Json{{"sent", true}, {"planId", id}, {"controlGranted", granted}};
}

Json Terrasculptor::halt() {
  soft_control();
  publish("dstop", Json::object());
  return Json{{"sent", true}};
}

Json Terrasculptor::pause() {
  bool granted = soft_control();
  publish("pause", Json::object());
  return Json{{"sent", true}, {"controlGranted", granted}};
}

Json Terrasculptor::resume() {
  bool granted = soft_control();
  publish("resume", Json::object());
  return Json{{"sent", true}, {"controlGranted", granted}};
}

Json Terrasculptor::end_job(std::string_view follow_up, const Json& payload) {
  take_control();
  publish("dstop", Json::object());
  publish("stop", Json::object());
  options_.clock->sleep_for(BEFORE_FOLLOW_UP, {});
  publish(follow_up, payload);
  return Json{{"sent", true}};
}

Json Terrasculptor::dock() { return end_job("cmd_recharge", Json{{"cmd", 2}}); }

Json Terrasculptor::stop() { return end_job("set_working_state", Json{{"state", 0}}); }

}  // namespace terrasculpt
