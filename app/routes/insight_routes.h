// The insight panel routes of the map page. Battery and readiness answer from the panel
// caches at once and recompute on named background threads, at most one per core, so no
// page waits; faults, moment and health compute on the request thread. The store, caches
// and settings must outlive this object, which joins its background computations when it
// goes. Route branches run on request threads.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "app/base/clock.h"
#include "app/base/json.h"
#include "app/base/one_shots.h"
#include "app/insight/battery.h"
#include "app/mapping/mapping_pipeline.h"
#include "app/settings/config_live.h"
#include "app/store/record_store.h"
#include "app/web/routes.h"
#include "app/yard/panel_cache.h"

namespace corvale::insight_routes {

// The live charge: under a heavy head the charge falls over 1 % a minute, so it is read
// afresh on every battery request and never cached.
inline constexpr double LIVE_CHARGE_WINDOW_S = 172800.0;
inline constexpr std::size_t RECENT_RUNS = 20;
inline constexpr std::string_view WARMING_BODY = "{\"warming\": true}";

struct Context {
  storage::RecordStore& store;
  panel_cache::PanelCaches& panels;
  config::LiveSettings& settings;
  Clock& clock;
  mapping::Pipeline& pipeline;
  // The map view of a core ("" for all robots) over its whole record, without a window.
  std::function<mapping::View(const std::string& core)> whole_record_view;
  std::filesystem::path db;  // the recording the server opened
  // Plan names by area id from the core's newest non-empty plan snapshot; null: none known.
  std::function<battery::AreaPlans(const std::string& serial)> plans_by_area;
  // Called on the background thread as each computation begins ("battery", "readiness"),
  // before it reads anything; tests hold a computation here.
  std::function<void(std::string_view panel, const std::string& serial)> computing;
};

class InsightRoutes {
 public:
  explicit InsightRoutes(Context context);
  InsightRoutes(const InsightRoutes&) = delete;
  InsightRoutes& operator=(const InsightRoutes&) = delete;

  // Registers the panel routes; this object must outlive the table.
  void register_routes(routes::Table& table);

  // The battery panel of a core ("" for all robots), computed now and stored in the cache
  // and its disk copy; the body as sent (JSON bytes).
  std::string compute_battery_payload(const std::string& serial);
  // Starts one background battery computation for the core unless one runs.
  void battery_refresh_async(const std::string& serial);
  // {capacityNow, charging} of the core's newest sample of the last 48 h with a charge.
  std::optional<Json> live_charge(const std::string& serial);
  // A cached body with the live charge put over its own; other bodies unchanged.
  std::string with_live_charge(const std::string& body, const std::string& serial);

  // The readiness panel of a core over its whole record, computed now and stored in the cache.
  std::string compute_readiness_payload(const std::string& serial);
  void readiness_refresh_async(const std::string& serial);

  // Background computations running now.
  std::size_t running() const { return jobs_.running(); }

 private:
  void battery(handler::Handler& h);
  void readiness(handler::Handler& h);
  void trouble(handler::Handler& h);
  void faults(handler::Handler& h);
  void moment(handler::Handler& h);
  void health(handler::Handler& h);

  Context context_;
  OneShots jobs_;  // last: its threads end before the rest of this object goes
};

}  // namespace corvale::insight_routes
