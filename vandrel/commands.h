// The robot's commands as the facades send them: each builder gives the command name (also the
// name of its control topic) and its payload, members in the order the robot takes them. None of
// these is answered on data_feedback. Pure functions, safe from any thread.
#pragma once

#include <string>
#include <string_view>

#include "app/base/json.h"

namespace vandrel {

using corvale::Json;

struct Command {
  std::string name;
  Json payload;

  bool operator==(const Command&) const = default;
};

// Where the robot link's own control sends a command of the same purpose, its form differs (a
// chute angle under another name, the blade height on the raw scale, seven lamps); both stand.
namespace commands {

inline constexpr std::string_view DEFAULT_SONG = "find yarbo";
inline constexpr std::string_view DEFAULT_SOURCE = "smart_home";

// {"id"}, plus "percent" as a whole number (the fraction dropped) when above 0: where in
// the plan to start. A percent that is not finite throws corvale::ValueError.
Command start_plan(const Json& plan_id, double start_percent = 0);
Command pause();
Command resume();
Command stop();
Command return_to_charge();  // cmd_recharge {"cmd": 2}
Command song_cmd(std::string_view song_name = DEFAULT_SONG);
Command set_sound_param(bool enable, double volume, int mode = 0);  // volume 0.0 to 1.0
Command set_headlight(bool on);                                     // light_ctrl {"led_head": 1 or 0}
Command set_child_lock(bool enabled);                               // {"state": a boolean}
Command set_person_detect(bool enabled);                            // {"state": 1 or 0}
Command set_follow_state(bool enabled);                             // {"state": 1 or 0}
Command save_global_params(bool enable_fence, int id = 1);
Command set_map_obstacle_switch(bool enabled);
Command clear_obstacle_zones();  // ignore_obstacles {"zone": []}
// 0 stops charging on the dock, 1 starts it.
Command wireless_charging_cmd(int cmd = 0);
// 0 standby, 1 working.
Command set_working_state(int state, std::string_view source = DEFAULT_SOURCE);
// The values go out as given: the height is named in millimetres and not converted.
Command set_blade_height(const Json& height);  // mower_target_cmd {"target"}
Command set_blade_speed(const Json& percent);  // mower_speed_cmd {"state"}
Command set_chute_angle(const Json& angle);    // cmd_set_chute_angle {"cmd"}

}  // namespace commands
}  // namespace vandrel
