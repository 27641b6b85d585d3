// The map page's data: the /api/data body (`data_payload`: the coverage grid's cells with
// their 20 layer values, the driven path, the running plan, the yard's zones and docks) and
// everything that changes as the recording grows. Pure functions of their inputs, safe from
// any thread; nothing fails.
#pragma once

#include <optional>
#include <span>
#include <string_view>

#include "analysis/grid_types.h"
#include "app/base/json.h"
#include "app/insight/simplify.h"
#include "app/mapping/plan.h"

namespace corvale::viewer {

// Everything data_payload takes beside the grid; absent lists are empty lists, an absent plan
// is null. The views must outlive the call.
struct DataArgs {
  std::span<const std::optional<simplify::Point>> path{};  // thinned, a break at every absent entry
  std::optional<double> ref_lat{};  // the local frame's reference point; cells carry lat/lon only with both
  std::optional<double> ref_lon{};
  std::string_view subtitle{};
  const plan::PlanSnapshot* plan = nullptr;
  std::span<const plan::Zone> zones{};
  std::span<const plan::Point> docks{};
  double span_minutes = 0.0;
  std::optional<double> strong_lock{};  // share of RTK-quality readings above 0.9; absent without any
};

// The /api/data body; the same keys open the embedded page document.
Json data_payload(const analysis::RtkMap& grid, const DataArgs& args = {});

}  // namespace corvale::viewer
