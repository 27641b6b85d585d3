/*
 * Builds the wall's main answer and registers all the wall routes, handing the map and radar to
 * their own functions. Each request takes one settings copy, one list of serials and one clock
 * reading, so every machine is judged at the same moment and `generatedAt` matches them.
 */
#include "app/routes/wall_routes.h"

#include "app/base/num_text.h"
#include "app/insight/wall.h"
#include "app/web/handler.h"

namespace corvale::wall_routes {

Json wall(Context& context) {
  const config::Settings settings = context.settings.copy();
  const std::vector<std::string> serials = context.watched_serials();
  const double now = context.clock.wall();
  Json machines = Json::array();
  for (const std::string& serial : serials) {
    Json alerts = Json::array();
    // With alerts switched off or no alert engine, the machine gets an empty list, not an absent
    // one.
    if (settings.alerts_enabled && context.active_alerts) alerts = context.active_alerts(serial);
    machines.push_back(wall::machine(context.store, serial, context.robot_name(serial), alerts, now));
  }
  Json body;
  body["machines"] = std::move(machines);
  body["units"] = settings.units;
  body["several"] = serials.size() > 1;
  body["build"] = context.build_token();
  body["generatedAt"] = now;
  body["weather"] = context.weather.now();
  body["showStats"] = settings.wall_show_stats;
  body["showMap"] = settings.wall_show_map;
  body["showRadar"] = settings.wall_show_radar;
  return body;
}

void register_routes(routes::Table& table, Context& context) {
  table.get(
      "/api/wall", [&context](handler::Handler& h) { h.send_json(200, wall(context)); }, routes::Access::wall);
  register_map_routes(table, context);
  register_radar_routes(table, context);
}

}  // namespace corvale::wall_routes
