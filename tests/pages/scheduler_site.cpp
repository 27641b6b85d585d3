// Serves the scheduler page and its routes on loopback for the browser test of /scheduler: one
// robot, the real scheduler glue over a fake map editor holding two plans and the robot's own
// schedules, no robot account until the page signs in (a fake sign-in route that takes the
// password "secret"), and the real request handler behind a real listener. With "direction"
// the account is signed in and scheduling on, and the service's mowing-direction keeper writes to
// a fake robot of three zones with learned constants, whose angles and command counts GET
// /test/zones tells. Usage: scheduler_site <folder> [direction]; prints "port <n>" once it
// listens and serves until its standard input closes.
#include <filesystem>
#include <iostream>
#include <mutex>
#include <string>

#include "app/base/version.h"
#include "app/html/scheduler_page.h"
#include "app/routes/scheduler_routes.h"
#include "app/service/mowing_direction.h"
#include "app/settings/config_views.h"
#include "app/store/storage.h"
#include "app/web/handler.h"
#include "app/web/site.h"
#include "tests/app/schedule/glue_fixture.h"
#include "tests/fakes/fake_editor.h"
#include "tests/fakes/fake_zone_editor.h"
#include "tests/fakes/idle_services.h"
#include "tests/fakes/site_program.h"

int main(int argc, char** argv) {
  namespace fs = std::filesystem;
  using namespace corvale;
  if (argc != 2 && !(argc == 3 && std::string(argv[2]) == "direction")) {
    std::cerr << "usage: scheduler_site <folder> [direction]\n";
    return 2;
  }
  const bool direction = argc == 3;
  const fs::path folder = argv[1];
  fs::create_directories(folder);

  config::Settings initial;
  initial.licence_accepted = true;
  initial.robots = {{.host = "10.0.0.7", .serial = "SN-A", .name = "Front"}};
  if (direction) {
    initial.yarbo_email = "owner@example.com";
    initial.yarbo_password = "secret";
    initial.scheduling_enabled = true;
    initial.yarbo_schedules_cleared = true;
    initial.stripeway("SN-A").set("offsets", {{"1", 10}, {"2", 20}, {"3", 30}});
  }
  config::LiveSettings settings(initial, folder / "config.json");
  settings.save();
  storage::Storage store(folder / "corvale.db");

  testing::FakeEditor editor;
  editor.set_plans(Json::array({{{"id", 7}, {"name", "Front lawn"}, {"areaIds", {1, 2}}},
                                {{"id", 8}, {"name", "Back lawn"}, {"areaIds", {3}}}}));
  editor.set_schedules({{1, true}, {2, true}});
  scheduler_glue::test::GlueRig rig(settings, store, nullptr, folder, system_clock(), editor);

  services::Services services = testing::idle_services();
  site::Site site(
      settings, services, [&store] { return store.serials(); }, folder);
  scheduler_routes::Context context{rig.glue(), settings, services, nullptr, system_clock()};
  scheduler_routes::register_routes(site.routes, context);

  testing::FakeZoneEditor zones;
  std::mutex zones_session;
  zones.set_zones({{1, 0}, {2, 0}, {3, 0}});
  zones.set_map(
      {{"areas", {{{"id", 1}, {"name", "Front"}}, {{"id", 2}, {"name", "Side"}}, {{"id", 3}, {"name", "Back"}}}}});
  if (direction) {
    services.mowing_direction = std::make_unique<mowing_direction::Keeper>(
        mowing_direction::Parts{settings, store, system_clock(),
                                [&](const std::string&, const mowing_direction::EditorFn& fn) {
                                  std::lock_guard session(zones_session);
                                  fn(zones);
                                },
                                nullptr});
    site.routes.get("/test/zones", [&zones](handler::Handler& h) {
      Json angles = Json::object();
      for (std::int64_t id : {1, 2, 3}) angles[std::to_string(id)] = zones.route_angle(id);
      int reads = 0;
      for (const auto& call : zones.calls()) reads += call.op == "read";
      h.send_json(200, Json{{"zones", angles}, {"reads", reads}, {"saves", zones.saves()}});
    });
  }
  site.routes.get("/scheduler", [](handler::Handler& h) {
    h.send(200, scheduler_page::render(VERSION), "text/html; charset=utf-8");
  });
  site.routes.post("/api/terrasculpt/login", [&settings](handler::Handler& h) {
    const Json& body = h.body();
    if (body.value("password", "") != "secret") {
      h.send_json(200, Json{{"ok", false}, {"error", "Wrong e-mail or password."}});
      return;
    }
    settings.change_and_save([&](config::Settings& s) {
      s.yarbo_email = body.value("email", "");
      s.yarbo_password = body.value("password", "");
    });
    h.send_json(200, Json{{"ok", true}});
  });

  testing::serve_until_stdin_closes(site);
  store.close();
  return 0;
}
