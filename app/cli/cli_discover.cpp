// discover: finds the robot on this network, or identifies the one at --host, and prints
// the serve line that records it.
#include <fmt/format.h>

#include <algorithm>
#include <mutex>

#include "app/cli/cli_commands.h"
#include "app/robot/discovery.h"

namespace corvale::cli {
namespace {

// A robot at --host is given a little longer: it may be idle and talk seldom.
constexpr double HOST_LISTEN_MIN = 8.0;

// Ends both the scan and the --host path, so the robot's host and serial are printed in the form
// that can be pasted into a shell.
void print_serve_line(std::ostream& out, const discovery::FoundRobot& robot) {
  out << "\nStart recording with:\n"
      << "  corvale serve --robot-host " << robot.host << " --serial " << robot.serial << " --record\n";
}

// Tries the ports in the order of the context's list and stops at the first one where a robot
// identifies itself. An empty list ends like silence does: with the advice text and status 1.
int identify_host(const std::string& host, double listen, Context& context) {
  std::ostream& out = context.out;
  out << "Asking the robot at " << host << " for its serial…\n" << std::flush;
  std::optional<discovery::FoundRobot> robot;
  for (int port : context.mqtt_ports) {
    // The larger of the two times wins: the default --listen of 6 becomes 8 seconds here, while
    // --listen 20 stays 20.
    robot = discovery::identify(host, port, std::max(listen, HOST_LISTEN_MIN), context.clock);
    if (robot) break;
  }
  if (!robot) {
    out << "  Nothing answered as a Yarbo at " << host << ". Check the\n"
        << "  address, that it is reachable from here, and that the robot\n"
        << "  is awake (a docked one can be silent).\n";
    return 1;
  }
  out << "  FOUND  " << robot->text() << "\n";
  print_serve_line(out, *robot);
  return 0;
}

std::string joined(const std::vector<std::string>& texts) {
  std::string list;
  for (const std::string& text : texts) list += (list.empty() ? "" : ", ") + text;
  return list;
}

// Prints progress while discover runs, then wipes it and reports the robots and the brokers that
// stayed silent. Finding no robot is status 1, even though the report itself was completed.
int scan(const std::optional<std::string>& subnet, double listen, Context& context) {
  std::ostream& out = context.out;
  out << "Looking for your Yarbo on the local network…\n" << std::flush;
  discovery::DiscoverOptions options;
  if (subnet) options.networks = std::vector<std::string>{*subnet};
  options.listen_timeout = listen;
  options.ports = context.mqtt_ports;
  std::mutex progress_lock;
  // Each call returns to the start of the same line and overwrites it. The lock keeps the pieces
  // of one update together should calls arrive from several threads.
  options.progress = [&](int done, int total) {
    std::lock_guard lock(progress_lock);
    out << "\r  scanning " << done << "/" << total << " addresses" << std::flush;
  };
  discovery::DiscoveryResult result = discovery::discover(options, context.clock);
  // Blanks the progress line before the summary takes its place. "  scanning 254/254 addresses" is
  // 28 characters, so 48 spaces cover it.
  out << "\r" << std::string(48, ' ') << "\r";
  out << fmt::format("Scanned {} addresses on {} in {:.0f}s\n\n", result.scanned, joined(result.subnets),
                     result.seconds);
  for (const discovery::FoundRobot& robot : result.robots) out << "  FOUND  " << robot.text() << "\n";
  if (result.found()) {
    print_serve_line(out, result.robots.front());
  } else {
    out << "  No Yarbo found.\n";
  }
  // Silent brokers are listed even when a robot was found. The advice about the network further
  // down needs both lists to have come up empty.
  if (!result.silent_brokers.empty()) {
    out << "\nMQTT brokers that answered but showed no Yarbo traffic:\n";
    for (const discovery::Candidate& broker : result.silent_brokers) {
      out << "  " << broker.host << ":" << broker.port << "\n";
    }
    out << "  A docked or sleeping Yarbo can be silent — if one of these is the\n"
        << "  robot, wake it and run this again.\n";
  } else if (!result.found()) {
    out << "\n  Nothing answered on port 1883. Check this computer is on the\n"
        << "  network as the Yarbo, and that the robot is powered on.\n";
  }
  return result.found() ? 0 : 1;
}

}  // namespace

int cmd_discover(const argparse::Args& args, Context& context) {
  double listen = args.real("listen");
  // --host wins over --subnet when both are given. An empty --host counts as not given and falls
  // through to the scan.
  if (std::optional<std::string> host = args.maybe_text("host"); host && !host->empty()) {
    return identify_host(*host, listen, context);
  }
  std::optional<std::string> subnet = args.maybe_text("subnet");
  // An empty --subnet is dropped, so that it is not handed to discover as the name of a network.
  if (subnet && subnet->empty()) subnet.reset();
  try {
    return scan(subnet, listen, context);
  } catch (const ValueError& bad_network) {
    throw CommandError(bad_network.what());
  }
}

}  // namespace corvale::cli
