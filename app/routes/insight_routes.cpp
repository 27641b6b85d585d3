/*
 * Keeps the context it is given and ties six GET paths to the panel methods. Each handler captures
 * the object's address, so the object must stay alive for as long as the table can call it.
 */
#include "app/routes/insight_routes.h"

#include "app/web/handler.h"

namespace corvale::insight_routes {

InsightRoutes::InsightRoutes(Context context) : context_(std::move(context)) {}

void InsightRoutes::register_routes(routes::Table& table) {
  table.get("/api/battery", [this](handler::Handler& h) { battery(h); });
  table.get("/api/readiness", [this](handler::Handler& h) { readiness(h); });
  table.get("/api/trouble", [this](handler::Handler& h) { trouble(h); });
  table.get("/api/faults", [this](handler::Handler& h) { faults(h); });
  table.get("/api/moment", [this](handler::Handler& h) { moment(h); });
  table.get("/api/health", [this](handler::Handler& h) { health(h); });
}

}  // namespace corvale::insight_routes
