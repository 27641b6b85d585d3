// The service for browser tests: `serve` on a fresh data folder (argv[1]) on a free loopback
// port, whose account sign-ins and map editor go to a fake robot cloud on loopback (its API
// and both brokers) holding one robot with a seeded yard: two touching areas, a pathway
// joining them, a plan naming both, and map backups (the owner's, a pre-edit one and one of
// the robot's own). Prints one line "READY <address> <e-mail> <password>
// <serial>" once it answers, then serves until its standard input closes; a person running
// it by hand opens the address and signs in with the rest. Recorders are fakes: nothing
// leaves the machine. Lines on standard input script the robot for a test, each answered
// by one line: "refuse <command> <message>" (every such command refused), "allow <command>"
// (answered again), "backups <JSON
// list>" (the robot's backups), "sample <JSON columns>" (a sample of the robot recorded
// now, or "ago" seconds before), "clear" (forget the commands received) answer "DONE"; "log" answers "LOG" and the
// commands received as a JSON list of {name, payload}.

#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <sstream>

#include "app/host/host_services.h"
#include "app/routes/settings_routes.h"
#include "app/service/serve.h"
#include "terrasculpt/session.h"
#include "terrasculpt/terrasculptor.h"
#include "tests/fakes/fake_recorder.h"
#include "tests/fakes/fake_robot_cloud.h"
#include "tests/fakes/fake_yard.h"
#include "tests/fakes/mosquitto_broker.h"
#include "tests/fakes/sample_writer.h"
#include "tests/fakes/serve_program.h"
#include "tests/vandrel/cloud_parts.h"

namespace {

constexpr const char* kSerial = "SERIALW0001";

// One sample of the robot now, its columns from a JSON record of numbers.
void record_sample(const std::filesystem::path& db, const corvale::Json& columns) {
  corvale::testing::SampleWriter writer(db);
  const std::int64_t run = writer.start_session(std::string(kSerial));
  corvale::testing::Columns row;
  double ago = 0.0;
  for (const auto& [key, value] : columns.items()) {
    if (key == "ago") {
      ago = value.get<double>();
      continue;
    }
    row.emplace_back(key, value.is_number_integer() ? corvale::sqlite::Value(value.get<std::int64_t>())
                                                    : corvale::sqlite::Value(value.get<double>()));
  }
  writer.add(run, corvale::system_clock().wall() - ago, std::string(kSerial), row);
}

// Carries out one scripting line; the answer line.
std::string script_line(const std::string& line, corvale::testing::FakeRobot& robot, const std::filesystem::path& db) {
  using namespace corvale;
  std::istringstream words(line);
  std::string verb;
  words >> verb;
  std::string rest;
  std::getline(words >> std::ws, rest);
  try {
    if (verb == "refuse") {
      std::istringstream parts(rest);
      std::string command;
      parts >> command;
      std::string message;
      std::getline(parts >> std::ws, message);
      robot.script(command, testing::CommandScript::refusing(message));
    } else if (verb == "allow") {
      robot.script(rest, {});
    } else if (verb == "backups") {
      robot.yard().set_backups(Json::parse(rest));
    } else if (verb == "sample") {
      record_sample(db, Json::parse(rest));
    } else if (verb == "clear") {
      robot.clear_commands();
    } else if (verb == "log") {
      Json log = Json::array();
      for (const testing::ReceivedCommand& command : robot.commands()) {
        log.push_back({{"name", command.name}, {"payload", command.payload}});
      }
      return "LOG " + log.dump();
    } else {
      return "FAILED unknown line";
    }
  } catch (const std::exception& e) {
    return std::string("FAILED ") + e.what();
  }
  return "DONE";
}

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
  testing::FakeRobot& robot = cloud.add_robot(kSerial, false, yard);
  robot.yard().set_backups(testing::FakeYard::seeded_backups());
  const std::filesystem::path db = std::filesystem::path(argv[1]) / "corvale.db";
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
  serve::Environment env{out, err, system_clock(), host::host_services()};
  env.parts = [&client](config::LiveSettings&, storage::Storage&) {
    server::Parts parts;
    parts.make_recorder = [](const config::Robot& robot) {
      return std::make_shared<testing::FakeRecorder>(system_clock(), robot.serial);
    };
    parts.account_robots = settings_routes::cloud_account_robots(client);
    // Each test checks the commands its robot got: none from the fall-cleanup thread's passes.
    parts.fall_cleanup_thread = false;
    return parts;
  };
  env.on_ready = [&](server::Server&) {
    std::cout << "READY http://127.0.0.1:" << *options.port << " " << cloud.api().account().email << " "
              << cloud.api().account().password << " " << kSerial << std::endl;
  };
  const int status = testing::serve_with_script(options, env, [&robot, &db](const std::string& line) {
    return line.empty() ? std::string() : script_line(line, robot, db);
  });
  terrasculpt::SESSION.reset();  // its link to the fake cloud goes before the cloud does
  std::cerr << err.str();
  return status;
}
