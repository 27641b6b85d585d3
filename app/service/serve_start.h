// Decisions of the `serve` start-up that are pure functions of what they are given: the web
// port (the configured one, else the next free one up to 39 above, never moving when
// --port was given, and standing back when another copy already answers there) and the
// block of addresses and sentences printed once the service is up. Safe from any thread.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/base/errors.h"

namespace corvale::serve_start {

inline constexpr int PORT_SPAN = 39;

// Start-up cannot go on: what() is the message the command prints (exit status 1).
class StartError : public Error {
 public:
  using Error::Error;
  std::string_view kind() const noexcept override { return "start_error"; }
};

struct PortChoice {
  int port = 0;
  // Printed before going on ("Port ... is already in use — using ... instead.").
  std::optional<std::string> notice;
  // Another copy answers on the port: print this and exit 0.
  std::optional<std::string> already_running;
};

// `free(port)` binds as the listener would; `ours(port)` probes for another copy of this
// program there. StartError when the port is taken and --port was given, or when none of
// the next 39 is free.
PortChoice choose_port(int port, bool port_given, const std::function<bool(int)>& free,
                       const std::function<bool(int)>& ours);

struct AddressBlock {
  std::string database;
  int port = 0;
  std::string bind = "0.0.0.0";
  std::vector<std::string> lan_addresses;
  bool https = false;  // the HTTPS listener runs
  int https_port = 0;
  bool trusted_https = false;
  bool trusted_cert_present = false;
  std::string box_name;
  bool control_enabled = false;
  bool no_control = false;
  std::vector<std::string> recording_labels;  // the active robots' labels
  bool login = false;                         // require_login with a password stored
  bool second_factor = false;
};

bool binds_everywhere(const std::string& bind);

// The printed block, one line per entry (address lines indented by two blanks), ending with
// "Ctrl-C to stop.".
std::vector<std::string> address_lines(const AddressBlock& block);

}  // namespace corvale::serve_start
