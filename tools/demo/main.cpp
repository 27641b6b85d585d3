// The demo yard, which scripts/run starts beside the service: a stand-in for the robot
// maker's cloud on loopback (its data API and broker under a CA made at start in
// <folder>/cloud) with one demo account and one simulated robot that obeys commands, living
// in real time (--pace: that many times faster; --rest: seconds on the dock after a full
// charge before its next run). With --sign-in it first writes the demo account into that
// data folder's settings. Prints "READY <API address> <CA file> <serial> <e-mail> <password>" once all of
// it answers, then runs until SIGINT or SIGTERM, or until the process that started it ends,
// and stops every server and broker it started. Status 2 for a malformed command line.
#include <sys/prctl.h>

#include <chrono>
#include <cmath>
#include <csignal>
#include <iostream>
#include <optional>
#include <string>
#include <thread>

#include "app/base/log.h"
#include "app/base/num_text.h"
#include "app/base/stop_signals.h"
#include "app/recording/simulate.h"
#include "tests/fakes/fake_robot_cloud.h"
#include "tools/demo/demo_account.h"
#include "tools/demo/demo_robot.h"

namespace {

namespace fs = std::filesystem;
using namespace corvale;

constexpr const char* USAGE =
    "usage: corvale_demo --folder <folder> [--sign-in <data folder>] [--pace <factor>] [--rest <seconds>]\n";
// The firmware the simulator's status messages name, so the robot's replies match them.
constexpr const char* DEMO_FIRMWARE = "3.13.0";
constexpr auto STOP_POLL = std::chrono::milliseconds(100);

struct Arguments {
  fs::path folder;
  std::optional<fs::path> sign_in;
  demo::DemoOptions robot;
};

// A positive finite number, or absent.
std::optional<double> positive(const std::string& text) {
  const std::optional<double> value = num_text::parse_real(text);
  if (!value || !std::isfinite(*value) || *value <= 0) return std::nullopt;
  return value;
}

std::optional<Arguments> parse(int argc, char** argv) {
  Arguments arguments;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string name = argv[i];
    if (name == "--folder") {
      arguments.folder = argv[i + 1];
    } else if (name == "--pace" && positive(argv[i + 1])) {
      arguments.robot.pace = *positive(argv[i + 1]);
    } else if (name == "--rest" && positive(argv[i + 1])) {
      arguments.robot.rest_s = *positive(argv[i + 1]);
    } else if (name == "--sign-in") {
      arguments.sign_in = fs::path(argv[i + 1]);
    } else {
      return std::nullopt;
    }
  }
  if (argc % 2 == 0 || arguments.folder.empty()) return std::nullopt;
  return arguments;
}

// A fresh CA each start: the certificates of an earlier run are thrown away with it.
fs::path fresh_ca_folder(const fs::path& folder) {
  const fs::path ca_folder = folder / "cloud";
  fs::remove_all(ca_folder);
  fs::create_directories(ca_folder);
  fs::permissions(ca_folder, fs::perms::owner_all, fs::perm_options::replace);
  return ca_folder;
}

int run(const Arguments& arguments, const stop_signals::StopSignals& signals) {
  const std::string serial = simulate::SimConfig{}.serial;
  testing::FakeRobotCloud cloud(
      testing::FakeCloudAccount{std::string(demo::DEMO_EMAIL), std::string(demo::DEMO_PASSWORD)},
      fresh_ca_folder(arguments.folder));
  testing::FakeRobotOptions options;
  options.firmware = DEMO_FIRMWARE;
  options.map = demo::DemoRobot::yard_map();
  options.plans = demo::DemoRobot::yard_plans();
  testing::FakeRobot& robot = cloud.add_robot(serial, true, options);
  demo::DemoRobot player(robot, arguments.robot);
  if (arguments.sign_in) demo::write_sign_in(*arguments.sign_in, serial);
  player.start();
  std::cout << "READY " << cloud.api().base_url() << " " << cloud.ca_file() << " " << serial << " " << demo::DEMO_EMAIL
            << " " << demo::DEMO_PASSWORD << std::endl;
  while (!signals.requested()) std::this_thread::sleep_for(STOP_POLL);
  player.stop();
  std::cout << "The demo cloud stops.\n";
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // Ended with whoever started it, so a run script killed outright leaves no demo behind.
  ::prctl(PR_SET_PDEATHSIG, SIGTERM);
  const auto arguments = parse(argc, argv);
  if (!arguments) {
    std::cerr << USAGE;
    return 2;
  }
  log::Destinations logs(std::cerr, true);
  const stop_signals::StopSignals signals;
  try {
    return run(*arguments, signals);
  } catch (const std::exception& e) {
    std::cerr << "the demo cloud could not start: " << e.what() << "\n";
    return 1;
  }
}
