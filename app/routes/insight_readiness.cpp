// The readiness panel: every positioned sample of the core (the samples the map's whole-record
// grid is drawn from, so the panel and the grid count the same passes) assessed in the
// background, never inside a request.
#include "app/base/log.h"
#include "app/insight/readiness_read.h"
#include "app/routes/insight_parts.h"
#include "app/routes/insight_routes.h"
#include "app/web/handler.h"

namespace corvale::insight_routes {

std::string InsightRoutes::compute_readiness_payload(const std::string& serial) {
  if (context_.computing) context_.computing("readiness", serial);
  const readiness::Readiness assessed =
      readiness::assess_recording(context_.store, serial, context_.settings.copy().cell_size);
  std::string body = handler::json_bytes(assessed.to_json());
  context_.panels.readiness.store(serial, body);
  return body;
}

void InsightRoutes::readiness_refresh_async(const std::string& serial) {
  if (!context_.panels.readiness.begin(serial)) return;
  jobs_.start("readiness-refresh", [this, serial](std::stop_token) {
    try {
      compute_readiness_payload(serial);
    } catch (const std::exception& error) {
      log::named<"readiness">()->debug("readiness refresh failed: {}", error.what());
    }
    context_.panels.readiness.done(serial);
  });
}

void InsightRoutes::readiness(handler::Handler& h) {
  const std::string serial = h.scoped_serial().value_or("");
  if (std::optional<std::string> cached = context_.panels.readiness.cached(serial)) {
    h.send(200, *cached, "application/json");
    return;
  }
  readiness_refresh_async(serial);
  h.send(200, std::string(WARMING_BODY), "application/json");
}

}  // namespace corvale::insight_routes
