// Serves the scheduler page and its routes on loopback for the browser test of /scheduler: one
// robot, the real scheduler glue over a fake map editor holding two plans and the robot's own
// schedules, no robot account until the page signs in (a stand-in sign-in route that takes the
// password "secret"), and the real request handler behind a real listener. Usage:
// scheduler_site <folder>; prints "port <n>" once it listens and serves until its standard
// input closes.
#include <filesystem>
#include <iostream>

#include "app/base/version.h"
#include "app/html/scheduler_page.h"
#include "app/routes/scheduler_routes.h"
#include "app/store/storage.h"
#include "app/web/handler.h"
#include "app/web/site.h"
#include "tests/app/schedule/glue_fixture.h"
#include "tests/fakes/fake_editor.h"
#include "tests/fakes/site_program.h"

int main(int argc, char** argv) {
  namespace fs = std::filesystem;
  using namespace corvale;
  if (argc != 2) {
    std::cerr << "usage: scheduler_site <folder>\n";
    return 2;
  }
  const fs::path folder = argv[1];
  fs::create_directories(folder);

  config::Settings initial;
  initial.licence_accepted = true;
  initial.robots = {{.host = "10.0.0.7", .serial = "SN-A", .name = "Front"}};
  config::LiveSettings settings(initial, folder / "config.json");
  settings.save();
  storage::Storage store(folder / "corvale.db");

  testing::FakeEditor editor;
  editor.set_plans(Json::array({{{"id", 7}, {"name", "Front lawn"}, {"areaIds", {1, 2}}},
                                {{"id", 8}, {"name", "Back lawn"}, {"areaIds", {3}}}}));
  editor.set_schedules({{1, true}, {2, true}});
  scheduler_glue::test::GlueRig rig(settings, store, nullptr, folder, system_clock(), editor);

  services::Services services;
  site::Site site(
      settings, services, [&store] { return store.serials(); }, folder);
  scheduler_routes::Context context{rig.glue(), settings, services, nullptr, system_clock()};
  scheduler_routes::register_routes(site.routes, context);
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
