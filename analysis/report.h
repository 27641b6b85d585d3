// The fixed-layout text report of a coverage grid for the `rtk` command: totals, passes, the
// overall good-fix share and the worst cells first. Cells are read as robot-frame metres.
// Pure: returns the lines joined by "\n", with no line feed after the last.
#pragma once

#include <cstdint>
#include <string>

#include "analysis/grid_types.h"

namespace analysis {

// Lists the first `top` degraded cells; a negative `top` lists none.
std::string format_rtk_report(const RtkMap& map, std::int64_t top = 10);

}  // namespace analysis
