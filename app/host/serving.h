// Small pieces the service and the commands stand on: finding another copy of the program, this
// machine's addresses on the owner's own network, the staged restore, the orderly exit, the
// loopback test, and the settings they read. Safe from any thread; none throws except where a
// function says so.
#pragma once

#include <array>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/base/clock.h"
#include "app/base/json.h"
#include "app/host/host_services.h"
#include "app/settings/config.h"

namespace corvale::serving {

inline constexpr double STARTUP_MAP_SKIP_S = 300.0;
inline constexpr double ALIGN_LIMIT_M = 100.0;
inline constexpr double OTHER_COPY_TIMEOUT_S = 1.5;
inline constexpr double STAND_DOWN_DELAY_S = 1.5;
inline constexpr std::string_view PENDING_RESTORE = "pending-restore.zip";

// Interfaces whose names begin with these are not the owner's network.
inline constexpr std::array<std::string_view, 11> NOT_LAN_PREFIXES = {
    "nordlynx", "tun", "tap", "wg", "ppp", "tailscale", "zt", "docker", "br-", "veth", "virbr"};

// Whether a listener could bind (host, port) now, with address reuse as the server binds,
// so a port a previous run left closing counts as free.
bool port_is_free(const std::string& host, int port);

// Another copy of this program answers at that address: GET /api/status within 1.5 s, its
// Server header (also on an error status) beginning with "corvale" in any case. "0.0.0.0"
// and "" are probed at 127.0.0.1.
bool corvale_already_at(const std::string& host, int port);

bool is_lan_interface(std::string_view name);

// The address the kernel would send from to reach `target` (a datagram socket connected to
// port 9; nothing is sent); absent on failure or for a 127.* or 0.* answer.
std::optional<std::string> ip_facing(const std::string& target);

// What the address choice reads of the machine, so it can be decided without one.
struct AddressSources {
  std::function<std::optional<std::string>(const std::string& target)> facing = ip_facing;
  // Lines of `ip -4 -o addr show [scope global]`; empty when the tool is missing or fails.
  std::function<std::vector<std::string>(bool global_only)> ip_lines;
  std::function<std::vector<std::string>()> host_addresses;  // IPv4 addresses of our own host name
};
AddressSources machine_addresses();

// The interface and address of each line of `ip -4 -o addr show` with at least four fields.
std::vector<std::pair<std::string, std::string>> parse_ip_lines(const std::vector<std::string>& lines);

// Whether `address` sits on an interface that is not the owner's network.
bool is_tunnel_address(const std::string& address, const AddressSources& sources = machine_addresses());

// This machine's IPv4 addresses on the owner's network, best first: the one facing
// `prefer_target` (normally the robot), those of LAN interfaces, those of the host name,
// else the one facing the documentation range TEST-NET-1. Never 127.* or 169.254.*.
std::vector<std::string> lan_addresses(const std::optional<std::string>& prefer_target = std::nullopt,
                                       const AddressSources& sources = machine_addresses());

// Logs `message` as a warning unless it is the last one logged under `key`; a repeat goes to
// debug as "still: <message>".
void say_once(const std::string& key, const std::string& message);

// Applies a staged backup (pending-restore.zip in the data directory) and logs what it put
// back. One applied, or refused before anything changed (not a backup, a newer format, past
// the restore limits), is removed. One that fails midway is kept under a set-aside name
// (answered) for the owner to try again or inspect.
std::optional<std::filesystem::path> apply_pending_restore(host::HostServices& host,
                                                           const std::filesystem::path& data_dir,
                                                           Clock& clock = system_clock());

// The robot named by `serve --robot-host`, put into the robot list in place; never drops
// another robot, and keeps a stored address of a robot found by its serial.
void apply_cli_robot(config::Settings& settings, const std::string& host, const std::optional<std::string>& serial,
                     int port);

// The orderly exit of an update or restart, on a thread named "stand-down": waits `delay`
// (so the reply that asked for it gets out), logs "stopping: {reason}", runs each closer in
// order (recorders before the store, so a batch in flight is written; a failure is logged
// and the next runs), then `exit_process(0)`.
struct Closer {
  std::string failure_note;  // logged when `close` throws, e.g. "could not stop a recorder cleanly"
  std::function<void()> close;
};
void stand_down(std::vector<Closer> closers, const std::string& reason, double delay = STAND_DOWN_DELAY_S,
                Clock& clock = system_clock(), std::function<void(int)> exit_process = nullptr);

// Whether a request came from this machine: 127.0.0.0/8 or ::1, an IPv4-mapped form
// unwrapped, a zone suffix dropped. Anything unreadable answers false.
bool is_loopback(std::string_view client_address);

// The box certificate's state for the settings page; an empty object on any failure.
Json secure_state(const config::Settings& settings, host::HostServices& host, const std::filesystem::path& data_dir);

// The wall's radar frame aspect from a query text: clamped to 0.4 ... 4.0; 16/9 for a text
// that is not a positive number.
double radar_aspect(std::string_view value);

// "internal" or "testing" when stored so, else "stable".
std::string effective_channel(const config::Settings& settings);
// An explicit manifest override, else the release base and the channel's manifest file.
std::string effective_manifest_url(const config::Settings& settings);

// An alert row's `delivered` value as a list: itself, or parsed from JSON text of a list;
// empty for a missing, null or unreadable value.
Json delivered(const Json& alert_row);

}  // namespace corvale::serving
