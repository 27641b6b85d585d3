// Serves the phone view on loopback for its browser test: the real page, the real request
// handler, gates and control routes with a control password ("tulip"), the control fleet
// reaching a fake robot (SN-B) over a loopback mosquitto broker, and the real wall routes
// over a recording of both robots (SN-A mowing, SN-B idle, each where it was) read on a clock
// that stands still, so they stay freshly heard however long the test takes. The wall map's
// photo is a plain picture in a fixed box. The scheduler, plans and alert acknowledgement
// answer canned replies shaped as the service gives them; the test overrides routes per case
// in the browser. GET /test/commands lists what the fake robot received. Usage: phone_site
// <folder>; prints "READY <port>" once it listens and serves until its standard input closes.
#include <filesystem>
#include <iostream>
#include <memory>

#include "app/base/version.h"
#include "app/html/phone_page.h"
#include "app/outside/radar.h"
#include "app/robot/control_fleet.h"
#include "app/routes/control_routes.h"
#include "app/routes/wall_routes.h"
#include "app/store/storage.h"
#include "app/web/auth.h"
#include "app/web/handler.h"
#include "app/web/site.h"
#include "app/yard/weather_feed.h"
#include "tests/fakes/broker_carrier.h"
#include "tests/fakes/fake_clock.h"
#include "tests/fakes/fake_robot.h"
#include "tests/fakes/idle_services.h"
#include "tests/fakes/mosquitto_broker.h"
#include "tests/fakes/sample_writer.h"
#include "tests/fakes/site_program.h"

namespace {

using corvale::Json;

struct Signed {};

// How long before the wall's clock each robot was last heard.
constexpr double HEARD_AGO_S = 12.0;

// SN-A mowing at 81 %, SN-B idle at 64 %, each at its place in the photo's box.
void record_robots(const std::filesystem::path& db, double heard_at) {
  corvale::testing::SampleWriter writer(db);
  writer.add(writer.start_session(std::string("SN-A")), heard_at, std::string("SN-A"),
             {{"battery_capacity", 81}, {"plan_state", 1}, {"head_type", 3}, {"latitude", 50.0015}, {"longitude", 8.0005}});
  writer.add(writer.start_session(std::string("SN-B")), heard_at, std::string("SN-B"),
             {{"battery_capacity", 64}, {"latitude", 50.0002}, {"longitude", 8.0018}});
}

const char* const PHOTO =
    "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"400\" height=\"600\" viewBox=\"0 0 400 600\">"
    "<rect width=\"400\" height=\"600\" fill=\"#3b6b2a\"/></svg>";

}  // namespace

int main(int argc, char** argv) {
  namespace fs = std::filesystem;
  using namespace corvale;
  if (argc != 2) {
    std::cerr << "usage: phone_site <folder>\n";
    return 2;
  }
  const fs::path folder = argv[1];
  fs::create_directories(folder);

  testing::MosquittoBroker broker;
  testing::FakeRobotOptions robot_options;
  robot_options.port = broker.port();
  robot_options.serial = "SN-B";
  testing::FakeRobot robot(robot_options);
  robot.start();

  config::Settings initial;
  initial.licence_accepted = true;
  initial.control_enabled = true;
  initial.control_password = auth::hash_password("tulip");
  initial.robots = {{.host = broker.host(), .serial = "SN-A", .port = broker.port(), .name = "Front"},
                    {.host = broker.host(), .serial = "SN-B", .port = broker.port(), .name = "Back"}};
  config::LiveSettings settings(initial, folder / "config.json");
  settings.save();

  services::Services services = corvale::testing::idle_services();
  site::Site site(
      settings, services,
      [] {
        return std::vector<std::string>{"SN-A", "SN-B"};
      },
      folder);
  control::BasicControlFleet<Signed> fleet(
      [](std::shared_ptr<Signed>, std::string) { return testing::BrokerCarrier::factory(); });
  fleet.set_session(std::make_shared<Signed>());
  recorders::Table recorders;
  control_routes::Context context{site,
                                  settings,
                                  services,
                                  recorders,
                                  &fleet,
                                  [] { return true; },
                                  [] {
                                    return Json{{"connected", true}, {"running", true}};
                                  },
                                  [] {},
                                  [] {
                                    return std::vector<std::string>{"SN-A", "SN-B"};
                                  }};
  control_routes::register_routes(site.routes, context);

  storage::Storage store(folder / "corvale.db", storage::StorageOptions{.flush_timer = false}, system_clock());
  const double now = system_clock().wall();
  record_robots(folder / "corvale.db", now - HEARD_AGO_S);
  testing::FakeClock still(now);
  weather_feed::WeatherFeed weather(weather_feed::FeedParts{
      store, settings, still, folder, nullptr, [](const weather::Ask&) { return std::optional<Json>(); }});
  radar::Fetcher radar(radar::Hosts{});  // radar stays off: nothing is fetched
  wall_routes::Context wall{store,
                            settings,
                            still,
                            weather,
                            radar,
                            folder,
                            [] {
                              return std::vector<std::string>{"SN-A", "SN-B"};
                            },
                            [](const std::string& serial) { return std::string(serial == "SN-A" ? "Front" : "Back"); },
                            [] { return std::string("phone-build"); },
                            [] { return std::optional<pending::Bounds>(); },
                            nullptr,
                            [](const std::string&) {
                              return std::optional<aerial_view::WallPhoto>(
                                  aerial_view::WallPhoto{"usgs", 400.0 / 600.0, {50.0, 50.002, 8.0, 8.002, std::nullopt}});
                            }};
  wall_routes::register_routes(site.routes, wall);

  site.routes.get("/m",
                  [](handler::Handler& h) { h.send(200, phone_page::render(VERSION), "text/html; charset=utf-8"); });
  site.routes.get("/api/status", [](handler::Handler& h) {
    h.send_json(200, {{"connected", true}, {"running", true}});
  });
  site.routes.get("/aerial.png", [](handler::Handler& h) { h.send(200, PHOTO, "image/svg+xml"); });
  site.routes.get("/api/scheduler", [](handler::Handler& h) { h.send_json(200, {{"upcoming", Json::array()}}); });
  site.routes.get("/api/plans", [](handler::Handler& h) {
    h.send_json(200, {{"plans", {{{"id", 7}, {"name", "Front lawn"}}}}});
  });
  site.routes.post("/api/alerts/ack", [](handler::Handler& h) { h.send_json(200, {{"ok", true}}); });
  site.routes.get("/test/commands", [&robot](handler::Handler& h) {
    Json names = Json::array();
    for (const std::string& name : robot.command_names()) names.push_back(name);
    h.send_json(200, {{"commands", names}});
  });

  testing::serve_until_stdin_closes(site);
  fleet.close();
  return 0;
}
