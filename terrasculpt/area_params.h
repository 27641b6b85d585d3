// The robot's settings records of work areas, pathways and patrol lines: which commands read
// and save them for each attachment head, and the record sent back on a save. A head is
// matched exactly; any other head (none, "Mower", "trimmer") reads and saves the mower's
// record, which is never an error. Patrol lines have one record and no head. Constants and
// pure functions, safe from any thread.
#pragma once

#include <array>
#include <string_view>

#include "app/base/json.h"

namespace terrasculpt {

struct ParamCommands {
  std::string_view head;
  std::string_view read;
  std::string_view save;
};

inline constexpr std::string_view DEFAULT_HEAD = "mower";

inline constexpr std::array<ParamCommands, 5> AREA_PARAM_CMDS = {{
    {"mower", "read_mower_area_params", "save_mower_area_params"},
    {"blower", "read_blower_area_params", "save_blower_area_params"},
    {"sam", "read_sam_area_params", "save_sam_area_params"},
    {"snow", "read_area_params", "save_area_params"},
    {"generic", "read_area_params", "save_area_params"},
}};

inline constexpr std::array<ParamCommands, 5> PATHWAY_PARAM_CMDS = {{
    {"mower", "read_mower_pathway_params", "save_mower_pathway_params"},
    {"blower", "read_blower_pathway_params", "save_blower_pathway_params"},
    {"sam", "read_sam_pathway_params", "save_sam_pathway_params"},
    {"snow", "read_pathway_params", "save_pathway_params"},
    {"generic", "read_pathway_params", "save_pathway_params"},
}};

inline constexpr ParamCommands SIDEWALK_PARAM_CMDS = {"", "read_sidewalk_params", "save_sidewalk_params"};

// The head's row, else the mower's (the first).
const ParamCommands& param_commands(const std::array<ParamCommands, 5>& table, std::string_view head);

// The record's members in their order with "id" set to `id` (in its place, else last).
// corvale::TypeError when the record is not an object.
corvale::Json params_for(const corvale::Json& params, const corvale::Json& id);

}  // namespace terrasculpt
