// The service for browser tests: `serve` on a fresh data folder (argv[1]) on a free loopback
// port, whose account sign-ins and map editor go to a fake robot cloud on loopback (its API
// and both brokers) holding one robot with a seeded yard: two touching areas, a pathway
// joining them, a plan naming both, and map backups (the owner's, a pre-edit one and one of
// the robot's own). Prints one line "READY <address> <e-mail> <password>
// <serial>" once it answers, then serves until its standard input closes; a person running
// it by hand opens the address and signs in with the rest. Recorders are fakes: nothing
// leaves the machine.

#include <cstdlib>
#include <iostream>
#include <sstream>
#include <thread>

#include "app/host/host_services.h"
#include "app/routes/settings_routes.h"
#include "app/service/serve.h"
#include "terrasculpt/session.h"
#include "terrasculpt/terrasculptor.h"
#include "tests/fakes/fake_recorder.h"
#include "tests/fakes/fake_robot_cloud.h"
#include "tests/fakes/fake_yard.h"
#include "tests/fakes/mosquitto_broker.h"
#include "tests/vandrel/cloud_parts.h"

namespace {

constexpr const char* kSerial = "SERIALW0001";

}  // namespace

int main(int argc, char** argv) {
  using namespace corvale;
  if (argc != 2) {
    std::cerr << "usage: serve_fake_cloud <data folder>\n";
    return 2;
  }
  setenv("CORVALE_DATA_DIR", argv[1], 1);
  testing::FakeRobotCloud cloud;
  testing::FakeRobotOptions yard;
  yard.map = testing::FakeYard::seeded_map();
  yard.plans = testing::FakeYard::seeded_plans();
  cloud.add_robot(kSerial, false, yard).yard().set_backups(testing::FakeYard::seeded_backups());
  const vandrel::ClientOptions client = vandrel::testing::client_options(cloud.api(), cloud.ca_file());
  terrasculpt::SESSION.set_maker(
      [&client](const std::string& email, const std::string& password, const std::string& serial) {
        auto editor = std::make_unique<terrasculpt::Terrasculptor>(
            email, password, serial, terrasculpt::EditorOptions{terrasculpt::yarbo_links(client)});
        editor->connect();
        return editor;
      });

  site::ServeOptions options;
  options.port = testing::free_loopback_port();
  options.bind = "127.0.0.1";
  std::ostringstream out;
  std::ostringstream err;
  std::stop_source stop;
  serve::Environment env{out, err, system_clock(), host::host_services()};
  env.stop = stop.get_token();
  env.parts = [&client](config::LiveSettings&, storage::Storage&) {
    server::Parts parts;
    parts.make_recorder = [](const config::Robot& robot) {
      return std::make_shared<testing::FakeRecorder>(system_clock(), robot.serial);
    };
    parts.account_robots = settings_routes::cloud_account_robots(client);
    return parts;
  };
  env.on_ready = [&](server::Server&) {
    std::cout << "READY http://127.0.0.1:" << *options.port << " " << cloud.api().account().email << " "
              << cloud.api().account().password << " " << kSerial << std::endl;
  };
  std::thread watcher([&stop] {
    std::string line;
    while (std::getline(std::cin, line)) {
    }
    stop.request_stop();
  });
  int status = 1;
  try {
    status = serve::serve(options, env);
  } catch (const std::exception& e) {
    std::cerr << e.what() << "\n";
  }
  stop.request_stop();
  watcher.detach();              // blocked on standard input; the process ends here
  terrasculpt::SESSION.reset();  // its link to the fake cloud goes before the cloud does
  std::cerr << err.str();
  return status;
}
