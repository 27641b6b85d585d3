// Serves the phone view on loopback for its browser test: the real page, the real request
// handler, gates and control routes with a control password ("tulip"), and the control fleet
// reaching a fake robot (SN-B) over a loopback mosquitto broker. The routes the page reads of
// later work (wall, wall map, scheduler, plans, alert acknowledgement) answer canned replies
// shaped as the service gives them; the test overrides them per case in the browser. GET
// /test/commands lists what the fake robot received. Usage: phone_site <folder>; prints
// "READY <port>" once it listens and serves until its standard input closes.
#include <filesystem>
#include <iostream>
#include <memory>

#include "app/base/version.h"
#include "app/html/phone_page.h"
#include "app/robot/control_fleet.h"
#include "app/routes/control_routes.h"
#include "app/web/auth.h"
#include "app/web/handler.h"
#include "app/web/site.h"
#include "tests/fakes/broker_carrier.h"
#include "tests/fakes/fake_robot.h"
#include "tests/fakes/mosquitto_broker.h"
#include "tests/fakes/site_program.h"

namespace {

using corvale::Json;

struct Signed {};

Json machine(const std::string& serial, const std::string& label, const std::string& state, double battery) {
  return {{"serial", serial},    {"label", label},         {"state", state},  {"battery", battery},
          {"progress", nullptr}, {"areaName", nullptr},    {"remainingS", 0}, {"heardSecondsAgo", 12},
          {"stale", false},      {"alerts", Json::array()}};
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

  services::Services services;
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

  site.routes.get("/m",
                  [](handler::Handler& h) { h.send(200, phone_page::render(VERSION), "text/html; charset=utf-8"); });
  site.routes.get("/api/status", [](handler::Handler& h) {
    h.send_json(200, {{"connected", true}, {"running", true}});
  });
  site.routes.get("/api/wall", [](handler::Handler& h) {
    h.send_json(200, {{"machines", {machine("SN-A", "Front", "mowing", 81), machine("SN-B", "Back", "idle", 64)}}});
  });
  site.routes.get("/api/wall/map", [](handler::Handler& h) {
    h.send_json(200, {{"available", true},
                      {"imageUrl", "/photo.svg"},
                      {"geoBox", {{"lat0", 50.0}, {"lat1", 50.002}, {"lon0", 8.0}, {"lon1", 8.002}}},
                      {"machines",
                       {{{"serial", "SN-A"}, {"lat", 50.0015}, {"lon", 8.0005}, {"color", "#22c55e"}},
                        {{"serial", "SN-B"}, {"lat", 50.0002}, {"lon", 8.0018}, {"color", "#3b82f6"}}}}});
  });
  site.routes.get("/photo.svg", [](handler::Handler& h) { h.send(200, PHOTO, "image/svg+xml"); });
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
