// The server object of the `serve` process: the shared state every request and loop reads, and
// the operations that keep the recorders in step with the settings and the fleet on the stored
// account. One per process; it must outlive the listeners and loops that use it. Every member is
// safe from any thread: the recorder table, the settings and the fleet lock themselves.
#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "app/base/clock.h"
#include "app/mapping/mapping_pipeline.h"
#include "app/outside/radar.h"
#include "app/outside/weather.h"
#include "app/recording/recorders.h"
#include "app/routes/alert_routes.h"
#include "app/routes/backup_routes.h"
#include "app/routes/control_routes.h"
#include "app/routes/editor_routes.h"
#include "app/routes/insight_routes.h"
#include "app/routes/move_routes.h"
#include "app/routes/page_routes.h"
#include "app/routes/robot_plan_routes.h"
#include "app/routes/scheduler_routes.h"
#include "app/routes/season_routes.h"
#include "app/routes/service_routes.h"
#include "app/routes/settings_routes.h"
#include "app/routes/status_routes.h"
#include "app/routes/storage_routes.h"
#include "app/routes/support_routes.h"
#include "app/routes/update_routes.h"
#include "app/routes/wall_routes.h"
#include "app/schedule/fall_glue.h"
#include "app/schedule/scheduler_glue.h"
#include "app/service/map_editing.h"
#include "app/settings/config_live.h"
#include "app/store/storage.h"
#include "app/web/gates.h"
#include "app/web/services.h"
#include "app/web/site.h"
#include "app/web/web.h"
#include "app/yard/aerial_service.h"
#include "app/yard/weather_feed.h"
#include "app/yard/yard.h"

namespace corvale::server {

// What the server builds per robot and shares with the control links; the service fills
// these with the real recorder service and fleet, tests with fakes.
struct Parts {
  // A stopped recorder for one robot, reading the account when it starts.
  std::function<std::shared_ptr<recorders::Recorder>(const config::Robot&)> make_recorder;
  // The control fleet's session; null: no fleet (read-only tools).
  std::unique_ptr<gates::FleetSession> fleet;
  // Lists the robots of an account for the sign-in routes; null: a signed-in cloud client.
  settings_routes::AccountRobots account_robots;
  // Where the maker's camera account API is.
  yarbo_cloud::Endpoint camera = {};
  // The fall-cleanup thread's own passes, which read every zone's settings from the robot;
  // off where a test scripts the robot and checks each command it gets.
  bool fall_cleanup_thread = true;
};

// How long the yard drawn for the wall and phone maps is kept before it is drawn again.
inline constexpr double WALL_YARD_TTL_S = 30.0;

// The key of a robot in the recorder table: its serial, else its host.
std::string robot_key(const config::Robot& robot);

class Server {
 public:
  // `services` comes with every slot filled but the alerts, scheduler, plan vault and
  // mowing-direction keeper, which the server makes over its own parts, and the maintenance,
  // which may come once the server is built (it runs over the server); it outlives the server.
  Server(config::LiveSettings& settings, storage::Storage& storage, services::Services& services, Parts parts,
         std::filesystem::path data_dir, site::ServeOptions options, Clock& clock = system_clock());
  // Stops the scheduler's threads and empties the slots the server filled.
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // One recorder per active robot: recorders of robots no longer active are closed, new ones
  // made (started when `start_new`); the recording-controls switch is recomputed. True when
  // the recorder set changed.
  bool sync_services(bool start_new = false);
  // What follows a saved settings record (`before`: as it was): usage reports resume, the
  // update channel, the store's raw keeping, the retention sweep when its days changed, the
  // recorders, the Home Assistant bridge and the yard's caches follow it.
  void settings_saved(const config::Settings& before, bool retention_changed);
  // Setup complete (configured) and not --no-control.
  bool control_enabled() const { return control_enabled_.load(); }

  void refresh_control_session();
  int restart_stopped_recorders(const std::string& why);
  std::optional<std::string> sign_in_problem(const std::optional<std::string>& serial = std::nullopt);
  Json combined_status();
  // Starts every recorder with the note; the number started.
  int start_all(const std::optional<std::string>& note);
  // Closes every recorder (failures logged).
  void close_recorders();

  // The cache levels of the yard (pages only; the yard map changed; the recording changed).
  void forget_pages() { yard_->forget_pages(); }
  void map_changed() { yard_->map_changed(); }
  void invalidate() { yard_->invalidate(); }
  yard::Yard& yard() { return *yard_; }
  scheduler_glue::Glue& scheduling() { return *scheduling_; }
  fall_glue::FallCleanup& fall_cleanup() { return *fall_; }
  // The newest weather of the switched-on source, which the weather loop keeps up to date.
  weather_feed::WeatherFeed& weather() { return *weather_; }
  // The addresses the map page offers for opening the interface on another device.
  std::vector<std::string> share_urls();
  // The configured robot's label, else its host, else the serial; "the robot" for "".
  std::string robot_name(const std::string& serial) const;
  // The serials the server watches ({""} when none is known).
  std::vector<std::string> watched_serials();
  // The transport of the running recorder of `serial` when it records that serial, else null.
  std::shared_ptr<yard_map::RobotAsk> recording_transport(const std::string& serial);

  // Answers one request through the handler's gates and the route table.
  web::Reply respond(web::Request& request);
  // The update, boot-service and support routes, installing and restarting through `host`,
  // which must outlive the server; once, before serving starts.
  void add_software_routes(host::HostServices& host);

  site::Site& site() { return site_; }
  recorders::Table& recorders() { return recorders_; }
  storage::Storage& storage() { return storage_; }
  config::LiveSettings& settings() { return settings_; }
  services::Services& services() { return services_; }
  status_routes::Notice& notice() { return notice_; }
  Clock& clock() { return clock_; }
  const site::ServeOptions& options() const { return site_.options; }
  // Set once the loops run; read by the usage report.
  std::atomic<double> started_at{0.0};

 private:
  config::LiveSettings& settings_;
  storage::Storage& storage_;
  services::Services& services_;
  Parts parts_;
  Clock& clock_;
  recorders::Table recorders_;
  site::Site site_;
  std::atomic<bool> control_enabled_{false};
  status_routes::Notice notice_;
  status_routes::StatusContext status_context_;
  mapping::Pipeline pipeline_;
  storage_routes::Context storage_context_;
  backup_routes::Context backup_context_;
  settings_routes::Context settings_context_;
  control_routes::Context control_context_;
  move_routes::MoveRoutes move_routes_;  // stops a running move when the server goes
  // Before the yard, which calls it.
  std::unique_ptr<aerial_service::AerialService> aerial_;
  // Before the yard, which asks it for maps and plans no recording can answer.
  map_editing::EditingAsk editor_ask_;
  std::unique_ptr<yard::Yard> yard_;
  std::unique_ptr<editor_routes::Context> editor_context_;
  // After the yard: its background computations end before the panel caches they fill go.
  std::unique_ptr<insight_routes::InsightRoutes> insight_;
  // After the yard: its plan refreshes read the yard's robot plans.
  std::unique_ptr<scheduler_glue::Glue> scheduling_;
  std::unique_ptr<fall_glue::FallCleanup> fall_;
  std::unique_ptr<scheduler_routes::Context> scheduler_context_;
  std::unique_ptr<robot_plan_routes::Context> plan_context_;
  std::unique_ptr<season_routes::Context> season_context_;
  weather::Fetcher weather_fetcher_;
  std::unique_ptr<weather_feed::WeatherFeed> weather_;
  std::unique_ptr<radar::Fetcher> radar_fetcher_;
  std::unique_ptr<wall_routes::Context> wall_context_;
  std::mutex wall_yard_lock_;  // guards the two below
  std::optional<Json> wall_yard_;
  double wall_yard_at_ = 0.0;
  std::unique_ptr<alert_routes::Context> alert_context_;
  std::unique_ptr<update_routes::Context> update_context_;
  service_routes::Context service_context_;
  std::unique_ptr<support_routes::Context> support_context_;
  // Last: the test alerts' timers end before anything they touch goes.
  OneShots alert_timers_;

  void build_yard();
  void build_mowing_direction();
  void build_scheduling();
  void build_alerts();
  void build_editor_routes();
  void build_plan_routes();
  // The loops' way to the robot's map: the map-editing service in its slot at each call.
  map_editor::Call map_editing();
  Json editor_trouble(const std::string& serial);
  Json editor_aerial(const std::string& serial);
  // The watched cores' yard drawn for the wall and phone maps, built at most every
  // WALL_YARD_TTL_S: those maps poll every few seconds, and the yard changes slowly.
  Json wall_yard();
  // What the maintenance jobs ask of the yard; valid once build_yard() has run.
  storage_routes::YardUpkeep yard_upkeep();
  page_routes::SetupPage setup_page();
  // "https://<box name>:<HTTPS port>/" when the trusted certificate serves, else absent.
  std::optional<std::string> secure_url(const config::Settings& settings);
  // "<scheme>://<address>:<port>/" for each of this machine's addresses on the owner's network.
  std::vector<std::string> lan_urls(const std::string& scheme, int port);
  std::string offer_note();
  std::string update_note();
};

}  // namespace corvale::server
