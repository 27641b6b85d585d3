// The command line: the parser of every command and option, and the main that runs the one command
// named. Exit statuses: 0 success, 1 a command that failed or stopped with a message (on the error
// stream), 2 a malformed command line, 130 Ctrl-C. Commands reach their streams, clock, host
// services and map machinery through the Context, so tests run them in-process.
#pragma once

#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "app/base/argparse.h"
#include "app/base/clock.h"
#include "app/base/errors.h"
#include "app/host/host_services.h"
#include "app/mapping/mapping_page.h"
#include "app/mapping/mapping_pipeline.h"
#include "app/robot/discovery.h"
#include "vandrel/client.h"

namespace corvale::cli {

// The recording the file commands use when --db is not given: in the working directory.
inline constexpr std::string_view DEFAULT_DB = "corvale.db";
inline constexpr int INTERRUPTED_STATUS = 130;

// A command stopping with a message for the owner: status 1.
class CommandError : public Error {
 public:
  using Error::Error;
  std::string_view kind() const noexcept override { return "command_error"; }
};

// What a command works with besides its options. Everything must outlive the command.
struct Context {
  std::ostream& out;
  std::ostream& err;
  Clock& clock;
  host::HostServices& host;
  const mapping::PageRenderer& renderer;
  mapping::Pipeline& pipeline;
  // The broker ports `discover` tries; tests give their own broker's.
  std::vector<int> mqtt_ports = discovery::MQTT_PORTS;
  // Where `serve` and `--cloud` reach the robot maker's cloud: its own addresses, or the
  // demo or test cloud the process's environment names (cloud_address.h); tests give a fake's.
  vandrel::ClientOptions cloud = {};
  // `err` is systemd's journal, which takes each log line's priority from a "<N>" before it.
  bool err_is_journal = false;
};

using Handler = int (*)(const argparse::Args&, Context&);

// The whole command-line surface, in the order the help lists it. No side effects.
argparse::Parser build_parser();

// The handler bound to a command name; null for a name the parser does not know.
Handler handler_for(std::string_view command);

// Parses `arguments` (without the program name) and runs the command: the exit status.
// A failure the command does not handle itself is printed as its message, status 1.
int main(const std::vector<std::string>& arguments, Context& context);

// main over the process's arguments, streams and services, after setting up both logs and the
// HTTPS trust, with the cloud the environment names (a malformed one is printed and ends the
// process with status 1). Only this main installs the interrupt handling: Ctrl-C in a command
// that does not take it itself prints "\nInterrupted." and ends the process with status 130.
int main(const std::vector<std::string>& arguments);

}  // namespace corvale::cli
