// The settings page's Home Assistant card: what the bridge is doing now, and the embedded
// broker's login for the owner to paste into Home Assistant. The login is the one secret a page
// is given, and only on the owner's press (a POST, so no other site can ask for it and nothing
// caches it); the password of the owner's own broker is never sent back.
#include "app/bridge/ha_broker.h"
#include "app/routes/settings_routes.h"
#include "app/web/handler.h"

namespace corvale::settings_routes {

namespace {

using handler::Handler;

Json optional_json(const std::optional<std::string>& value) { return value ? Json(*value) : Json(); }

Json bridge_state(Context& context) {
  const config::Settings s = context.settings.copy();
  const services::BridgeState state = context.services.home_bridge->state();
  return {{"enabled", s.ha_enabled},
          {"ownBroker", !s.ha_run_broker},
          {"port", s.ha_port > 0 ? s.ha_port : ha_broker::DEFAULT_PORT},
          {"username", s.ha_username.empty() ? Json() : Json(s.ha_username)},
          {"hasPassword", !s.ha_password.empty()},
          {"running", state.running},
          {"brokerReachable", state.broker_reachable},
          {"lastPublish", state.last_publish ? Json(*state.last_publish) : Json()},
          {"error", optional_json(state.last_error)},
          {"portTaken", state.port_taken}};
}

void broker_login(Handler& h, Context& context) {
  const config::Settings s = context.settings.copy();
  if (!s.ha_run_broker) {
    h.send_json(400, {{"ok", false}, {"error", "Your own broker's login is the one you gave; Corvale does not show it."}});
    return;
  }
  if (s.ha_username.empty() || s.ha_password.empty()) {
    h.send_json(400, {{"ok", false},
                      {"error", "There is no login yet: switch the bridge on and save, and Corvale makes one."}});
    return;
  }
  h.send_json(200, {{"ok", true}, {"username", s.ha_username}, {"password", s.ha_password}});
}

}  // namespace

namespace detail {

void register_home_assistant_routes(routes::Table& table, Context& context) {
  table.get("/api/ha-bridge", [&context](Handler& h) { h.send_json(200, bridge_state(context)); });
  table.post("/api/ha-bridge/login", [&context](Handler& h) { broker_login(h, context); });
}

}  // namespace detail

}  // namespace corvale::settings_routes
