// The map routes' share of the service for benchmarks: a recording of one mowing robot, and
// the settings, site, yard and listener that answer GET /api/data over loopback, with room for
// further route families. Also the latency helpers the benchmarks share. One per benchmark run;
// the listener serves on its own thread until the Service goes.
#pragma once

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>
#include <vector>

#include "app/recording/simulate.h"
#include "app/routes/map_routes.h"
#include "app/routes/page_scope.h"
#include "app/store/storage.h"
#include "app/web/handler.h"
#include "app/web/http_server.h"
#include "app/yard/yard.h"
#include "tests/fakes/fake_aerial.h"
#include "tests/fakes/fake_ask.h"
#include "tests/fakes/idle_services.h"
#include "tests/fakes/page_renderer.h"
#include "tests/fakes/sample_writer.h"
#include "tests/fakes/temp_dir.h"

namespace corvale::bench {

using Clock = std::chrono::steady_clock;

inline double percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  std::size_t at = std::min(values.size() - 1, static_cast<std::size_t>(p * static_cast<double>(values.size())));
  return values[at];
}

inline double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// A recording of one mowing robot with `samples` rows, in a yard around the simulator's
// (so the replayed robot mows inside it and the yard's origin stays put).
inline std::filesystem::path recording(testing::TempDir& dir, std::int64_t samples) {
  std::filesystem::path db = dir.path() / "corvale.db";
  storage::Storage(db, {.flush_timer = false}).close();
  testing::SampleWriter writer(db);
  std::int64_t session = writer.start_session("R1");
  analysis::EastNorth sim = analysis::gps_to_local_en(testing::YARD_BASE.lat, testing::YARD_BASE.lon,
                                                      simulate::ORIGIN_LAT, simulate::ORIGIN_LON);
  writer.begin();
  testing::write_mowing(writer, session, "R1",
                        testing::MowPattern{.start_ts = 1'765'000'000.0,
                                            .count = samples,
                                            .width = 120.0,
                                            .height = 60.0,
                                            .east_offset = sim.east - 80.0,
                                            .north_offset = sim.north - 10.0});
  writer.commit();
  writer.exec("PRAGMA wal_checkpoint(TRUNCATE)");
  return db;
}

// The service's share that answers the map routes: settings, site, yard and listener.
struct Service {
  // `more_routes` registers further route families before the listener starts.
  Service(const std::filesystem::path& db, const std::filesystem::path& data,
          const std::function<void(Service&)>& more_routes = {})
      : store(db, {}),
        pipeline(mapping::PipelineOptions{.data_dir = [data] { return data; }}),
        settings(initial(), data / "config.json"),
        site(
            settings, services, [this] { return store.serials(); }, data),
        yard(yard::YardParts{
            store, pipeline, renderer, db, [data] { return data; }, page_cache::DEFAULT_MIN_INTERVAL_S, context(db),
            yard_map::Sources{nullptr, editor},
            yard_map::Hooks{nullptr, [](const std::string&) { return false; }, [](const std::string& s) { return s; }},
            memo, aerial, system_clock()}),
        listener({.name = "http", .bind = "127.0.0.1", .port = 0},
                 [this](web::Request& request) { return handler::Handler(site, request).respond(); }) {
    site.database = db;
    map_routes::register_routes(site.routes, {site, yard, [] { return std::vector<std::string>{"R1"}; }});
    if (more_routes) more_routes(*this);
    listener.bind();
    serving = std::thread([this] { listener.serve(); });
  }
  ~Service() {
    listener.stop();
    serving.join();
    store.close();
  }

  static config::Settings initial() {
    config::Settings settings;
    settings.licence_accepted = true;
    return settings;
  }
  yard::PageContext context(const std::filesystem::path& db) {
    return {[this, db](const std::string& core, const std::optional<mapping::Window>& window) {
              return page_scope::view_for(site, core, window);
            },
            [] { return false; },
            [] { return std::vector<std::string>{}; },
            [this] { return store.serials(); },
            [](const std::string& serial) { return serial; },
            [] { return std::string(); },
            [] { return std::string(); },
            [] { return true; }};
  }

  storage::Storage store;
  mapping::Pipeline pipeline;
  testing::RecordingRenderer renderer;
  testing::FakeAsk editor{"the map editor"};
  testing::CountingCodeMemo memo;
  testing::FakeAerial aerial;
  config::LiveSettings settings;
  services::Services services = testing::idle_services();
  site::Site site;
  yard::Yard yard;
  http_server::Listener listener;
  std::thread serving;
};

}  // namespace corvale::bench
