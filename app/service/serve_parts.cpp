// What `serve` builds over the real pieces (the services, one cloud recorder service per
// robot, the control fleet on the account's shared session), the options of the command line
// and the stand-down exit.
#include <cstdlib>

#include "app/base/log.h"
#include "app/host/serving.h"
#include "app/recording/cloud_recorders.h"
#include "app/routes/settings_routes.h"
#include "app/service/box_certificates.h"
#include "app/service/cloud_fleet.h"
#include "app/service/home_bridge.h"
#include "app/service/host_watch.h"
#include "app/service/maintenance.h"
#include "app/service/map_editing.h"
#include "app/service/serve.h"
#include "app/service/serve_start.h"
#include "app/service/updates_service.h"
#include "app/service/weather_loop.h"

namespace corvale::serve {

// Builds the services that can exist before there is a Server. The alerts, scheduler, plan_vault
// and mowing_direction fields are left empty here; the Server constructor fills them, because they
// are made over its own members. The result must outlive the Server, which works on it by
// reference and resets those four in its destructor.
std::unique_ptr<services::Services> build_services(std::function<config::Settings()> settings) {
  auto services = std::make_unique<services::Services>();
  services->host_watch = std::make_unique<host_watch::HostWatch>();
  services->home_bridge = std::make_unique<home_bridge::HomeBridge>();
  services->weather = std::make_unique<weather_loop::WeatherLoop>();
  services->map_editing = std::make_unique<map_editing::SessionMapEditing>(terrasculpt::SESSION, settings);
  services->updates = std::make_unique<updates_service::UpdatesService>();
  // The token is given as a function, not a string: it calls settings() afresh at each use, so a
  // token saved later needs no rebuild.
  services->certificates = std::make_unique<box_certificates::BoxCertificates>(
      box_certificates::Options{.cert_url = std::string(config::BOX_CERT_URL),
                                .ip_url = std::string(config::BOX_IP_URL),
                                .token = [settings] { return settings().box_cert_token; },
                                .reach = {}});
  return services;
}

// The callbacks hold server and host by reference and run later, so both must outlive the returned
// service. The checker is looked up through server.services() at each call instead of being stored
// now.
std::unique_ptr<services::Maintenance> build_maintenance(server::Server& server, host::HostServices& host) {
  const std::filesystem::path data_dir = server.site().data_dir;
  auto_update::Parts update_parts{
      .store = server.storage(),
      .data_dir = data_dir,
      .clock = server.clock(),
      .checker = [&server] { return server.services().updates->checker(); },
      .install = updates::this_install(),
      .download = [&host](const host::Release& release,
                          const std::filesystem::path& folder) { return host.download(release, folder); },
      .hand_over = [&host](const std::filesystem::path& installer,
                           const std::filesystem::path& folder) { host.install(installer, folder); },
      .stand_down = [&server](const std::string& reason) { stand_down(server, reason); },
      .restart_bridge = [] { return source_update::bridge_restart_delayed(); }};
  return std::make_unique<maintenance::MaintenanceService>(maintenance::Parts{
      .sweep = {server.storage(), data_dir, server.clock(), [&server] { server.invalidate(); }},
      .updates = std::move(update_parts),
      .load_settings = nullptr});
}

// make_recorder is called later, once for each robot that sync_services adds, so it keeps its own
// copy of cloud, while settings, storage and clock are references that must outlive the parts. The
// recorders, the fleet and the account's robot list all get the same cloud options.
server::Parts cloud_parts(config::LiveSettings& settings, storage::Storage& storage, Clock& clock,
                          const vandrel::ClientOptions& cloud) {
  server::Parts parts;
  parts.make_recorder = [&settings, &storage, &clock, cloud](const config::Robot& robot) {
    return cloud_recorders::make_recorder(settings, storage, robot, clock, cloud);
  };
  parts.fleet = std::make_unique<cloud_fleet::CloudFleet>(clock, cloud);
  parts.account_robots = settings_routes::cloud_account_robots(cloud);
  return parts;
}

// Options with no default stay empty, so later code can tell an omitted one from a given one and
// choose for itself: without cell_size, editor_trouble uses 1.0. A flag is true only when has()
// and flag() both are.
site::ServeOptions options_from(const argparse::Args& args) {
  site::ServeOptions options;
  options.db = args.maybe_text("db");
  options.port = args.maybe_integer("port");
  options.bind = args.maybe_text("bind").value_or("0.0.0.0");
  options.robot_host = args.maybe_text("robot_host");
  options.robot_port = args.maybe_integer("robot_port").value_or(1883);
  options.serial = args.maybe_text("serial");
  options.record = args.has("record") && args.flag("record");
  options.no_control = args.has("no_control") && args.flag("no_control");
  options.no_raw = args.has("no_raw") && args.flag("no_raw");
  options.note = args.maybe_text("note");
  options.cell_size = args.maybe_real("cell_size");
  options.min_interval = args.maybe_real("min_interval").value_or(10.0);
  options.min_samples = args.maybe_integer("min_samples").value_or(3);
  options.session = args.maybe_integer("session");
  options.title = args.maybe_text("title").value_or("Corvale Central Command");
  options.path_points = args.maybe_integer("path_points").value_or(4000);
  options.verbose = args.has("verbose") && args.flag("verbose");
  return options;
}

void stand_down(server::Server& server, const std::string& reason, double delay) {
  // The recorders are listed ahead of the database because they were made over that storage and
  // have to finish with it before it closes.
  std::vector<serving::Closer> closers = {
      {"could not stop a recorder cleanly", [&server] { server.close_recorders(); }},
      {"could not close the database cleanly", [&server] { server.storage().close(); }},
  };
  // std::_Exit ends the process without running destructors or atexit handlers, so whatever must
  // be closed has to be among the closers. It is called from inside change() while the map session
  // lock is still held, so neither is let go before the process is gone.
  serving::stand_down(std::move(closers), reason, delay, server.clock(), [&server](int status) {
    // A robot-map write or a settings save under way finishes first; none starts after.
    std::lock_guard editing(server.services().map_editing->session_lock());
    server.settings().change([status](config::Settings&) { std::_Exit(status); });
  });
}

}  // namespace corvale::serve
