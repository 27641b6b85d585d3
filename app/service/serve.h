// The `serve` command: the long-running service. serve() starts it in a fixed order, serves HTTP
// on the calling thread until interrupted (SIGINT, SIGTERM) or its stop token fires, then shuts
// down in order, within a few seconds whatever its requests are doing: those still running after
// the listeners' drain are left behind with their connections closed, and the process then ends
// at once rather than tear down what they use. Answers the exit status: 0 after a clean stop and
// when another copy already serves this recording; a start-up that cannot go on throws
// serve_start::StartError with the message to print.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <stop_token>

#include "app/base/argparse.h"
#include "app/base/clock.h"
#include "app/host/host_services.h"
#include "app/host/serving.h"
#include "app/service/server.h"
#include "app/settings/config_live.h"
#include "app/store/storage.h"
#include "app/web/http_server.h"
#include "app/web/services.h"
#include "app/web/site.h"
#include "vandrel/client.h"

namespace corvale::serve {

inline constexpr double STOP_POLL_S = 0.1;
// A stop that left requests behind and is still under way this long after it began ends the
// process at once: such a request may hold what the shutdown waits for (a read of the
// recording keeps the store from closing), and the service must stop within five seconds of
// being told to. Past the listeners' drain the rest of an orderly stop takes well under a
// second, and a large process's own end some tenths more.
inline constexpr double STOP_LIMIT_S = 3.5;

// How long a stop may take; tests make them short.
struct StopLimits {
  // Requests under way finish within this, or are left behind (the listeners' drain).
  double drain_s = http_server::DRAIN_LIMIT_S;
  double whole_s = STOP_LIMIT_S;
};

struct Environment {
  std::ostream& out;
  std::ostream& err;
  Clock& clock;
  host::HostServices& host;
  // Ends the serve loop like an interrupt (tests); the signals do too.
  std::stop_token stop = {};
  // Called once the service answers, before it serves (tests reach the server through it).
  std::function<void(server::Server&)> on_ready = nullptr;
  // The per-robot recorders and the control fleet; default: the cloud ones.
  std::function<server::Parts(config::LiveSettings&, storage::Storage&)> parts = nullptr;
  // The services, every slot filled but those the Server makes (a test's doubles); default:
  // build_services() and, once the server is up, build_maintenance().
  std::function<std::unique_ptr<services::Services>()> services = nullptr;
  // Where the default parts reach the robot maker's cloud: its own unless the environment names another.
  vandrel::ClientOptions cloud = {};
  StopLimits stop_limits = {};
  // Ends the process at once with the status given, when the shutdown is done but left
  // requests running, or has run past its limit; called on the thread that found it so.
  // Default: the output flushed, then std::_Exit. A test's may return once it let its held
  // requests go, and serve then goes on; no request may still run when serve returns.
  std::function<void(int status)> end_at_once = nullptr;
};

// Starts with the staged restore, settings, overrides, database, single-instance lock, port,
// store, recorders, the later services' loops, the HTTP and HTTPS listeners, recording, the
// supervisor and warm-up, then prints where to open it. Shuts down the supervisor and release
// checks, then the recorders with their rows written while the listeners drain, then the
// loops and the store.
int serve(const site::ServeOptions& options, Environment& environment);

// The parsed options of the `serve` command.
site::ServeOptions options_from(const argparse::Args& args);

// The services made before the server: the host watch, the Home Assistant bridge, the weather
// loop, the map-editor session, the release checker and usage reporter, and the box
// certificate; the Server makes the rest but the maintenance. `settings` gives the live
// settings once the service runs (the vendor token is read from them at each call).
std::unique_ptr<services::Services> build_services(std::function<config::Settings()> settings);

// The retention and auto-update loops over the running server; `host` downloads and hands over
// a Windows installer. Both must outlive it.
std::unique_ptr<services::Maintenance> build_maintenance(server::Server& server, host::HostServices& host);

// The cloud recorders, the control fleet and the account's robot list of the service, all
// reaching the cloud `cloud` names.
server::Parts cloud_parts(config::LiveSettings& settings, storage::Storage& storage, Clock& clock,
                          const vandrel::ClientOptions& cloud = {});

// The exit of an update or restart: on a "stand-down" thread, after `delay` seconds closes the
// recorders and the store, then takes the map-editor session lock and the settings lock, so
// no robot-map write or settings save is cut in half, and ends the process with status 0.
void stand_down(server::Server& server, const std::string& reason, double delay = serving::STAND_DOWN_DELAY_S);

}  // namespace corvale::serve
