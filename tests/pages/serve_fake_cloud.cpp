// The service for browser tests: `serve` on a fresh data folder (argv[1]) on a free loopback
// port, whose account sign-ins go to a fake robot cloud on loopback holding one robot.
// Prints one line "READY <address> <e-mail> <password> <serial>" once it answers, then
// serves until its standard input closes. Recorders are fakes: nothing leaves the machine.

#include <cstdlib>
#include <iostream>
#include <sstream>
#include <thread>

#include "app/host/host_services.h"
#include "app/routes/settings_routes.h"
#include "app/service/serve.h"
#include "tests/fakes/fake_recorder.h"
#include "tests/fakes/fake_robot_cloud.h"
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
  vandrel::testing::FakeApi fake;
  fake.api.add_device(testing::FakeRobotCloud::device_entry(kSerial), false);
  const vandrel::ClientOptions client = vandrel::testing::client_options(fake.api, fake.ca_file());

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
    std::cout << "READY http://127.0.0.1:" << *options.port << " " << fake.api.account().email << " "
              << fake.api.account().password << " " << kSerial << std::endl;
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
  watcher.detach();  // blocked on standard input; the process ends here
  std::cerr << err.str();
  return status;
}
