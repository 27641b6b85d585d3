// The mowing-direction part of the scheduler routes: the card built from the settings alone,
// the owner's changes applied to the core's view in a fixed order (a new master first, then an
// explicit heading, then a compass bearing, so a dragged dial wins), and the sync, restore and
// survey handed to the service's mowing-direction keeper. Robot work runs outside every lock.
#pragma once

#include <string>

#include "app/base/json.h"
#include "app/routes/scheduler_routes.h"
#include "app/settings/config.h"

namespace corvale::scheduler_routes {

// The card of the payload: enabled, withdrawn, masterArea, heading, compass, next, nextCompass,
// step, northOffset, areas, canRestore, originalCount, compassProvisional. No robot call.
Json direction_card(config::Settings settings, const std::string& core);

// POST stripeway: the settings, saved, then a sync when on and the switch, heading, master or
// zones changed; extra key "sync" (its result or null). Non-finite numbers are refused first.
Outcome change_direction(Context& context, const Json& body, const std::string& core);

}  // namespace corvale::scheduler_routes
