// The readiness panel: every positioned sample of the core (the samples the map's whole-record
// grid is drawn from, so the panel and the grid count the same passes) assessed in the
// background, never inside a request.
#include "app/base/log.h"
#include "app/insight/readiness.h"
#include "app/routes/insight_parts.h"
#include "app/routes/insight_routes.h"
#include "app/store/reads/positions.h"
#include "app/web/handler.h"

namespace corvale::insight_routes {

std::string InsightRoutes::compute_readiness_payload(const std::string& serial) {
  if (context_.computing) context_.computing("readiness", serial);
  const storage::Rows rows = storage::reads::readiness_positions(context_.store, serial);
  std::vector<std::int64_t> areas;
  for (const storage::Row& row : storage::reads::recorded_areas(context_.store, serial)) {
    if (std::optional<std::int64_t> area = row[0].integer()) areas.push_back(*area);
  }
  const double cell_size = context_.settings.copy().cell_size;
  std::string body =
      handler::json_bytes(readiness::assess(rows, cell_size, analysis::VISIT_GAP_S, std::move(areas)).to_json());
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
