// The small piece the insight panels share: an optional number as JSON.
#pragma once

#include <optional>

#include "app/base/json.h"

namespace corvale::insight_routes::parts {

inline Json optional_json(const std::optional<double>& x) { return x ? Json(*x) : Json(nullptr); }

}  // namespace corvale::insight_routes::parts
