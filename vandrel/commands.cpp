/*
 * Builds the name and payload of each robot command without sending anything. Apart from the start
 * percent, values are passed on unchecked, so callers must keep to the ranges given in the header.
 */
#include "vandrel/commands.h"

#include "app/base/errors.h"
#include "app/base/num_text.h"

namespace vandrel::commands {
namespace {

// The default is an empty object, not null, so a bare command still carries {}.
Command make(std::string_view name, Json payload = Json::object()) { return {std::string(name), std::move(payload)}; }

// For members sent as 1 or 0. Others, such as the child lock's state, go out as true or false, so
// the two forms must not be merged.
int on_off(bool on) { return on ? 1 : 0; }

}  // namespace

Command start_plan(const Json& plan_id, double start_percent) {
  Json payload{{"id", plan_id}};
  // The test comes before the fraction is dropped: 12.7 goes out as 12 and 0.5 as 0, while 0 or a
  // negative value leaves the member out.
  if (start_percent > 0) {
    auto whole = corvale::num_text::truncate_to_integer(start_percent);
    if (!whole) throw corvale::ValueError("start_plan: the start percent is not a finite number");
    payload["percent"] = *whole;
  }
  return make("start_plan", std::move(payload));
}

Command pause() { return make("pause"); }
Command resume() { return make("resume"); }
Command stop() { return make("stop"); }
Command return_to_charge() { return make("cmd_recharge", {{"cmd", 2}}); }
Command song_cmd(std::string_view song_name) { return make("song_cmd", {{"song_name", song_name}}); }

Command set_sound_param(bool enable, double volume, int mode) {
  return make("set_sound_param", {{"enable", enable}, {"vol", volume}, {"mode", mode}});
}

Command set_headlight(bool on) { return make("light_ctrl", {{"led_head", on_off(on)}}); }
Command set_child_lock(bool enabled) { return make("set_child_lock", {{"state", enabled}}); }
Command set_person_detect(bool enabled) { return make("set_person_detect", {{"state", on_off(enabled)}}); }
Command set_follow_state(bool enabled) { return make("set_follow_state", {{"state", on_off(enabled)}}); }

Command save_global_params(bool enable_fence, int id) {
  return make("save_global_params", {{"id", id}, {"enable_elec_fence", enable_fence}});
}

Command set_map_obstacle_switch(bool enabled) { return make("set_map_obstacle_switch", {{"switch", on_off(enabled)}}); }

Command clear_obstacle_zones() { return make("ignore_obstacles", {{"zone", Json::array()}}); }
Command wireless_charging_cmd(int cmd) { return make("wireless_charging_cmd", {{"cmd", cmd}}); }

Command set_working_state(int state, std::string_view source) {
  return make("set_working_state", {{"state", state}, {"source", source}});
}

// Taking Json keeps the caller's own type: the number 50 goes out as 50, the string "50" as "50".
// The same holds for the two builders below.
Command set_blade_height(const Json& height) { return make("mower_target_cmd", {{"target", height}}); }
Command set_blade_speed(const Json& percent) { return make("mower_speed_cmd", {{"state", percent}}); }
Command set_chute_angle(const Json& angle) { return make("cmd_set_chute_angle", {{"cmd", angle}}); }

}  // namespace vandrel::commands
