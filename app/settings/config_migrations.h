// One-time migrations that from_dict applies to documents written by older versions:
// the fall skip list, flat mowing-direction keys moved under a robot, programs without a
// serial, and the move of former retention defaults to the current ones. Pure functions.
#pragma once

#include "app/base/json.h"
#include "app/settings/config.h"

namespace corvale::config::detail {

// Truth as the stored documents were written with: null, false, 0, "", [] and {} are false.
bool is_truthy(const Json& value);

// Applies every migration in order to the record built from `document`; true when any of
// them changed something.
bool apply_migrations(Settings& record, const Json& document);

}  // namespace corvale::config::detail
