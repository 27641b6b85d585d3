// `serve` on a fake clock with a robot that mows, for the browser tests of what the service does
// on its own over hours of a robot's life: on a fresh data folder (argv[1]) and a free loopback
// port, reaching a fake robot cloud on loopback (its API and both brokers) that holds one robot,
// a FakeMower, whose yard and settings argv[2] gives as JSON:
//   {"start": epoch seconds of the fake clock's start, "map": the yard map, "plans": [...],
//    "angles": {area id: its stripe setting (robot value)}, "constants": {area id: how its
//    stripes lie for that setting}, "schedules": the maker's schedules on the robot,
//    "settings": members of config.json over the sign-in}.
// The service records the robot through the cloud, commands it through its control link and
// edits its zones through the map editor, as for a real robot; only time is the test's. Prints
// "READY <port> <serial>" once it answers, then serves until its standard input closes. Each
// line read there is answered by one line, "DONE <JSON>" (the robot as it is now) or
// "FAILED <why>":
//   "live <seconds> [step]"   the robot and the service live that long, `step` (2) seconds at
//                             a time, each step once the service has heard the one before
//   "until <doing> <seconds> [step]"   lives until the robot is doing that ("docked",
//                             "mowing" ...), at most that long
//   "start <plan id>"         the robot starts a plan of its own accord (the maker's app)
//   "robot"                   the robot as it is, changing nothing
// The robot as it is: {"now", "doing", "plan", "battery", "commands": the names of the
// commands it got since the last answer, "areas": {id: {"angle": its stripe setting, "axis":
// the axis its stripes took in the last job that mowed it, or null}}, "schedules"}.

#include <sys/prctl.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <thread>

#include "app/base/log.h"
#include "app/host/host_services.h"
#include "app/service/cloud_fleet.h"
#include "app/service/serve.h"
#include "terrasculpt/session.h"
#include "tests/fakes/fake_mower.h"
#include "tests/fakes/fake_robot_cloud.h"
#include "tests/fakes/loopback_port.h"
#include "tests/fakes/serve_program.h"
#include "tests/fakes/settling_clock.h"
#include "tests/vandrel/cloud_parts.h"

namespace {

namespace fs = std::filesystem;
using namespace corvale;

constexpr const char* kSerial = "SERIALM0001";
// How long the service may take to hear one step's reports, in real time.
constexpr auto HEARD_WITHIN = std::chrono::seconds(10);
constexpr auto RESEND_AFTER = std::chrono::milliseconds(500);
// How long a thread that one step woke may take before it counts as waiting for something else.
constexpr auto PATIENCE = std::chrono::seconds(2);

std::map<int, double> by_area(const Json& record) {
  std::map<int, double> out;
  if (!record.is_object()) return out;
  for (const auto& [id, value] : record.items()) out[std::stoi(id)] = value.get<double>();
  return out;
}

// The settings the service starts with: signed in to the fake cloud's account, its robot
// configured and recorded from the start, the agreement accepted, plain HTTP, and then the
// test's own members.
void write_settings(const fs::path& folder, const Json& own, const testing::FakeCloudAccount& account) {
  Json settings = {{"licence_accepted", true},
                   {"yarbo_email", account.email},
                   {"yarbo_password", account.password},
                   {"robots", Json::array({{{"host", ""}, {"serial", kSerial}, {"name", "Mowbot"}}})},
                   {"auto_start", true},
                   {"enable_https", false},
                   {"control_enabled", true}};
  if (own.is_object()) settings.update(own);
  std::ofstream(folder / "config.json") << settings.dump();
}

class Life {
 public:
  Life(testing::SettlingClock& clock, testing::FakeMower& mower, testing::FakeRobot& robot)
      : clock_(clock), mower_(mower), robot_(robot) {}

  void attach(server::Server& server) { server_.store(&server); }

  // One line's answer.
  std::string answer(const std::string& line) {
    std::istringstream words(line);
    std::string verb;
    words >> verb;
    try {
      if (verb == "live" || verb == "until") {
        std::string doing;
        if (verb == "until") words >> doing;
        double seconds = 0, step = 2;
        words >> seconds;
        if (!(words >> step)) step = 2;
        if (seconds <= 0 || step <= 0) return "FAILED live needs seconds";
        for (double lived = 0; lived < seconds; lived += step) {
          if (!doing.empty() && testing::FakeMower::word(mower_.doing()) == doing) break;
          if (auto failed = live_step(step)) return "FAILED " + *failed;
        }
        if (!doing.empty() && testing::FakeMower::word(mower_.doing()) != doing) {
          return "FAILED still " + std::string(testing::FakeMower::word(mower_.doing())) + " after " +
                 std::to_string(seconds) + " s";
        }
      } else if (verb == "start") {
        int plan = 0;
        words >> plan;
        mower_.start_plan(plan);
      } else if (verb != "robot") {
        return "FAILED unknown line";
      }
      return "DONE " + state().dump();
    } catch (const std::exception& e) {
      return std::string("FAILED ") + e.what();
    }
  }

 private:
  // Whether the service heard the robot since time last moved: the recording's transport
  // stamps what it hears with the fake clock.
  bool heard_now() const {
    server::Server* server = server_.load();
    if (!server) return false;
    for (const auto& [key, recorder] : server->recorders().snapshot()) {
      const std::optional<double> since = recorder->health().seconds_since_message;
      if (since && *since <= 0) return true;
    }
    return false;
  }

  // Time moves on, the service does what that moment sets off, the robot lives it and reports;
  // the step ends once the service heard it and has done with it. A status sent before the
  // recorder listened is sent again.
  std::optional<std::string> live_step(double step) {
    clock_.advance(step);
    settle();
    mower_.advance(step);
    const auto deadline = std::chrono::steady_clock::now() + HEARD_WITHIN;
    auto again = std::chrono::steady_clock::now() + RESEND_AFTER;
    while (!heard_now()) {
      const auto now = std::chrono::steady_clock::now();
      if (now > deadline) return "the service did not hear the robot at " + std::to_string(clock_.wall());
      if (now > again) {
        mower_.advance(0);
        again = now + RESEND_AFTER;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    settle();
    return std::nullopt;
  }

  // A thread still awake after the patience has gone on to wait for something else.
  void settle() {
    std::vector<std::string> given_up;
    if (clock_.settle(PATIENCE, &given_up)) return;
    for (const std::string& name : given_up) log::named<"site">()->info("not waiting for {} any longer", name);
  }

  Json state() {
    Json areas = Json::object();
    const Json map = robot_.yard().map();
    for (const Json& area : map.value("areas", Json::array())) {
      const int id = area.value("id", 0);
      const Json record = robot_.yard().settings("mower_area_params", Json(id));
      const std::optional<double> axis = mower_.stripe_axis(id);
      areas[std::to_string(id)] = {
          {"angle", member_or_null(member_or_null(record, "first_clean_params"), "route_angle")},
          {"axis", axis ? Json(*axis) : Json()}};
    }
    Json commands = Json::array();
    for (const auto& command : robot_.commands()) commands.push_back(command.name);
    robot_.clear_commands();
    const std::optional<int> plan = mower_.plan_id();
    return {{"now", clock_.wall()},
            {"doing", testing::FakeMower::word(mower_.doing())},
            {"plan", plan ? Json(*plan) : Json()},
            {"battery", mower_.battery()},
            {"commands", commands},
            {"areas", areas},
            {"schedules", robot_.yard().schedules()}};
  }

  testing::SettlingClock& clock_;
  testing::FakeMower& mower_;
  testing::FakeRobot& robot_;
  std::atomic<server::Server*> server_{nullptr};
};

}  // namespace

int main(int argc, char** argv) {
  // Ended with the test that started it, brokers and all.
  ::prctl(PR_SET_PDEATHSIG, SIGTERM);
  if (argc != 3) {
    std::cerr << "usage: serve_fake_mower <data folder> <yard JSON>\n";
    return 2;
  }
  const fs::path folder = argv[1];
  const Json yard = Json::parse(argv[2]);
  setenv("CORVALE_DATA_DIR", folder.c_str(), 1);
  // Run by hand too, it asks nothing of the vendor's real services.
  setenv("CORVALE_TEST_RUN", "1", 0);
  std::ostringstream console;
  log::Destinations logs(console, true);
  logs.add_file(folder / "site.log");

  testing::SettlingClock clock(yard.value("start", 1'780'300'000.0));
  testing::FakeRobotCloud cloud;
  testing::FakeRobotOptions robot_options;
  robot_options.map = yard.at("map");
  robot_options.plans = yard.at("plans");
  testing::FakeRobot& robot = cloud.add_robot(kSerial, true, robot_options);
  for (const auto& [id, angle] : by_area(yard.value("angles", Json::object()))) {
    robot.yard().handle("save_mower_area_params",
                        {{"id", id}, {"first_clean_params", {{"route_angle", angle}, {"blade_height", 40}}}});
  }
  if (yard.contains("schedules")) robot.yard().set_schedules(yard["schedules"]);
  testing::FakeMowerOptions mower_options;
  mower_options.stripe_constants = by_area(yard.value("constants", Json::object()));
  testing::FakeMower mower(robot, mower_options, clock);
  write_settings(folder, yard.value("settings", Json::object()), cloud.api().account());

  site::ServeOptions options;
  options.port = testing::free_loopback_port();
  options.bind = "127.0.0.1";
  options.db = (folder / "corvale.db").string();
  std::ostringstream out;
  std::ostringstream err;
  serve::Environment env{out, err, clock, host::host_services()};
  // The cloud client stamps what it hears with the fake clock's time, and waits for replies in
  // real time.
  env.cloud = vandrel::testing::client_options(cloud.api(), cloud.ca_file(), clock.real_waits());
  // The control link waits for the robot's answers, a grant of control above all, in real time
  // too: on the fake clock a step of the test could pass the wait's end before the answer came.
  env.parts = [&clock, &env](config::LiveSettings& settings, storage::Storage& storage) {
    server::Parts parts = serve::cloud_parts(settings, storage, clock, env.cloud);
    parts.fleet = std::make_unique<cloud_fleet::CloudFleet>(clock.real_waits(), env.cloud);
    return parts;
  };
  Life life(clock, mower, robot);
  env.on_ready = [&](server::Server& server) {
    life.attach(server);
    std::cout << "READY " << *options.port << " " << kSerial << std::endl;
  };
  const int status = testing::serve_with_script(
      options, env, [&life](const std::string& line) { return line.empty() ? std::string() : life.answer(line); });
  terrasculpt::SESSION.reset();  // its link to the fake cloud goes before the cloud does
  std::cerr << err.str();
  return status;
}
