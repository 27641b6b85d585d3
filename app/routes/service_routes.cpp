/*
 * Tells the settings page how the service starts on this machine and passes its restart and
 * start-at-boot requests to service_control. Each request makes its own Machine and hands back the
 * outcome's message. A restart is answered first and only then, where the platform needs it,
 * followed by the planned end of this process.
 */
#include "app/routes/service_routes.h"

#include "app/base/log.h"
#include "app/routes/body_flags.h"
#include "app/web/handler.h"

namespace corvale::service_routes {

namespace {

service_control::Machine machine_of(const Context& context) {
  return context.machine ? context.machine() : service_control::this_machine();
}

// Keeps "could not be read" apart from "off".
Json state_or_null(const std::optional<bool>& state) { return state ? Json(*state) : Json(nullptr); }

}  // namespace

Json describe(service_control::Machine& machine) {
  const std::string platform = service_control::platform_name(machine.platform);
  const service_control::Where where = service_control::locate(machine);
  // A platform without a name is one where no restart is offered.
  return {{"platform", platform},
          {"autostart", state_or_null(service_control::autostart_enabled(machine))},
          {"bootNote", service_control::boot_note(where)},
          {"canRestart", !platform.empty()}};
}

void register_routes(routes::Table& table, Context& context) {
  table.get("/api/service", [&context](handler::Handler& h) {
    service_control::Machine machine = machine_of(context);
    h.send_json(200, describe(machine));
  });
  table.post("/api/service/restart", [&context](handler::Handler& h) {
    service_control::Machine machine = machine_of(context);
    const service_control::Outcome outcome = service_control::restart_detached(machine);
    // A restart that was not started must not end the process, so both conditions count.
    const bool slow = outcome.done && service_control::restart_requires_exit(machine.platform);
    h.send_json(outcome.done ? 200 : 503, {{"ok", outcome.done}, {"message", outcome.message}, {"slow", slow}});
    if (slow) context.stand_down("restarting", RESTART_STAND_DOWN_S);
  });
  table.post("/api/service/autostart", [&context](handler::Handler& h) {
    const std::optional<bool> enabled = body_flags::given(h.body(), "enabled");
    // A missing switch is refused, not read as "off".
    if (!enabled) return h.send_json(400, {{"ok", false}, {"message", NO_SETTING}});
    service_control::Machine machine = machine_of(context);
    const service_control::Outcome outcome = service_control::set_autostart(*enabled, machine);
    if (!outcome.done) log::named<"service-routes">()->warn("could not switch start at boot: {}", outcome.message);
    // The state is read again after the attempt, so the page shows what holds now, even after a
    // failure.
    h.send_json(outcome.done ? 200 : 503,
                {{"ok", outcome.done},
                 {"message", outcome.message},
                 {"enabled", state_or_null(service_control::autostart_enabled(machine))}});
  });
}

}  // namespace corvale::service_routes
