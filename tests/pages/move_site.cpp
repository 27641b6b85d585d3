// Serves the move page and its routes on loopback against a fake hosted edition, for the
// browser test of /move: a small recording of one robot, settings with scheduling on, and
// the real request handler behind a real listener. Usage: move_site <folder>; prints
// "port <n>" once it listens and serves until its standard input closes.
#include <filesystem>
#include <iostream>

#include "app/base/version.h"
#include "app/html/move_page.h"
#include "app/routes/move_routes.h"
#include "app/store/storage.h"
#include "app/web/handler.h"
#include "app/web/site.h"
#include "tests/fakes/fake_anywhere.h"
#include "tests/fakes/idle_services.h"
#include "tests/fakes/site_program.h"
#include "tests/fakes/test_ca.h"

int main(int argc, char** argv) {
  namespace fs = std::filesystem;
  using namespace corvale;
  if (argc != 2) {
    std::cerr << "usage: move_site <folder>\n";
    return 2;
  }
  const fs::path folder = argv[1];
  fs::create_directories(folder);
  testing::TestCa ca(folder);
  testing::FakeAnywhere anywhere(ca);

  config::Settings initial;
  initial.licence_accepted = true;
  initial.scheduling_enabled = true;
  initial.robots = {{.host = "10.0.0.7", .serial = "SN-A", .name = "Front"}};
  config::LiveSettings settings(initial, folder / "config.json");
  settings.save();

  storage::Storage store(folder / "corvale.db");
  const double now = system_clock().wall();
  const std::int64_t session = store.start_session("cloud", std::string("SN-A"));
  for (int i = 0; i < 120; ++i) {
    Json data = {{"BatteryMSG", {{"capacity", 80}}}, {"StateMSG", {{"working_state", 1}}}};
    store.add(transport::Message("snowbot/SN-A/device/DeviceMSG", now - 600 + i, std::move(data)), session);
  }
  store.save_map(Json{{"areas", Json::array()}}, std::string("SN-A"));
  store.flush();

  services::Services services = testing::idle_services();
  site::Site site(
      settings, services, [&store] { return store.serials(); }, folder);
  moveto::MoveOptions options;
  options.base_url = anywhere.base_url();
  options.ca_file = ca.cert_file().string();
  options.part_bytes = 4000;  // several parts, so the page shows a move in progress
  move_routes::MoveRoutes routes(move_routes::Context{store, settings, std::move(options)});
  routes.register_routes(site.routes);
  // The page itself is one of the service's page routes; here it links to the fake.
  site.routes.get("/move", [&anywhere](handler::Handler& h) {
    h.send(200, move_page::render(VERSION, anywhere.base_url()), "text/html; charset=utf-8");
  });

  testing::serve_until_stdin_closes(site);
  store.close();
  return 0;
}
