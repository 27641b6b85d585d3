// The boot-service routes of the settings page: how this machine starts the service
// (GET /api/service), a restart from a detached process (POST /api/service/restart) and the
// start-at-boot switch (POST /api/service/autostart). What the platform could not do is 503;
// a restart that needs this process to end (Windows) stands down once the answer is out.
// Branches run on request threads; each call works out where the service lives afresh. The
// context must outlive the table.
#pragma once

#include <functional>
#include <string>

#include "app/base/json.h"
#include "app/host/service_control.h"
#include "app/web/routes.h"

namespace corvale::service_routes {

// Long enough for the answer to reach the browser before the process goes.
inline constexpr double RESTART_STAND_DOWN_S = 1.5;
inline constexpr std::string_view NO_SETTING = "No setting was sent.";

struct Context {
  // The machine the commands run on; default: this one.
  std::function<service_control::Machine()> machine = nullptr;
  // The planned end of the process: `reason` logged, after `delay` seconds.
  std::function<void(const std::string& reason, double delay)> stand_down;
};

// {platform, autostart (null when it cannot be read), bootNote, canRestart}.
Json describe(service_control::Machine& machine);

void register_routes(routes::Table& table, Context& context);

}  // namespace corvale::service_routes
