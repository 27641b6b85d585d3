/*
 * Runs the service from start-up to exit on one Service object. run() goes through numbered steps
 * that build on each other: the database lock before the store, the store before the server, the
 * server before the listeners. The calling thread then serves HTTP while workers carry HTTPS, the
 * supervisor and the upkeep loops. A watcher turns a signal or a stop token into listeners that
 * accept no more, which lets serving return. Shutdown drains requests while accepted rows are
 * written, then ends the loops and closes the store.
 */
#include "app/service/serve.h"

#include <httplib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <thread>

#include "app/base/log.h"
#include "app/base/stop_signals.h"
#include "app/base/version.h"
#include "app/base/worker.h"
#include "app/host/instance_lock.h"
#include "app/host/serving.h"
#include "app/host/tls.h"
#include "app/recording/supervisor.h"
#include "app/service/serve_loops.h"
#include "app/service/serve_start.h"
#include "app/service/updates_service.h"
#include "app/settings/config_file.h"
#include "app/settings/config_paths.h"
#include "app/web/handler.h"
#include "app/web/http_server.h"
#include "terrasculpt/session.h"

namespace corvale::serve {

namespace {

namespace fs = std::filesystem;

// One warm-up request over loopback, read whole; its outcome does not matter.
void prime_request(int port, const std::string& target) {
  // The client hands transport errors back in its result, so a refused connection or a timeout
  // passes quietly. The gzip body is left compressed, as nobody reads it.
  httplib::Client client("127.0.0.1", port);
  client.set_read_timeout(static_cast<time_t>(serve_loops::PRIME_TIMEOUT_S), 0);
  client.set_decompress(false);
  client.Get(target, {{std::string(handler::PRIME_HEADER), "1"}, {"Accept-Encoding", "gzip"}});
}

// Steps 2 and 4: the settings with this run's overrides, in memory only.
config::Settings load_settings() {
  // Two separate tests, because a first run has no noted version: it stores the current one
  // without announcing an update. Going from 1.4 to 1.5 clears update_seen, logs and saves; a
  // restart on 1.5 does none of that. Saving here, before apply_overrides(), keeps the command
  // line's values out of this write.
  config::Settings settings = config::load();
  if (!settings.last_version.empty() && settings.last_version != VERSION) {
    settings.update_seen = false;
    log::named<"serve">()->info("updated from {} to {}", settings.last_version, VERSION);
  }
  if (settings.last_version != VERSION) {
    settings.last_version = std::string(VERSION);
    try {
      config::save(settings);
    } catch (const std::exception& e) {
      log::named<"serve">()->warn("could not note the running version: {}", e.what());
    }
  }
  return settings;
}

// bind is always taken from the options; the others replace a setting only when given. no_raw can
// turn the keeping of raw messages off, never on.
void apply_overrides(config::Settings& settings, const site::ServeOptions& options) {
  settings.bind = options.bind;
  if (options.robot_host) {
    serving::apply_cli_robot(settings, *options.robot_host, options.serial, static_cast<int>(options.robot_port));
  }
  if (options.cell_size) settings.cell_size = *options.cell_size;
  if (options.no_raw) settings.keep_raw = false;
}

// Step 5: the recording file, its folder made.
fs::path choose_database(const site::ServeOptions& options, std::ostream& out) {
  // A path given in the options is used as it stands, with no migration and no folder made for it.
  // Otherwise old data is moved before the path is worked out.
  if (options.db) return *options.db;
  if (auto moved = config::migrate_legacy_data()) {
    out << "Moved your recordings from " << moved->string() << " to " << config::data_dir().string() << "\n";
  }
  fs::path database = config::database_path();
  std::error_code ignored;
  fs::create_directories(database.parent_path(), ignored);
  return database;
}

// The process's end when a stop cannot finish in order: what is buffered goes out first, as
// nothing is torn down after this.
void end_process_now(std::ostream& out, std::ostream& err, int status) {
  // The C++ streams go first, then fflush(nullptr) writes out the C streams that std::cout may
  // share. std::_Exit runs no destructors and no atexit handlers, so output still buffered by then
  // could be lost.
  out.flush();
  err.flush();
  std::fflush(nullptr);
  std::_Exit(status);
}

// While it lives, ends the process at once if it is still alive `left_s` after it was made,
// the stop having begun `limit_s` - `left_s` before that.
class StopLimit {
 public:
  // left_s is negative when the drain alone used up the limit; it then counts as zero. Both
  // callbacks run on this thread, so what they capture must outlive the object.
  StopLimit(Clock& clock, double limit_s, double left_s, std::function<int()> running, std::function<void(int)> end)
      : thread_("stop-limit", [&clock, limit_s, left_s, running = std::move(running),
                               end = std::move(end)](std::stop_token done) {
          if (!clock.sleep_for(std::max(0.0, left_s), done)) return;
          log::named<"serve">()->warn("still stopping {} s after the stop began, with {} request(s) running; ending now",
                                      limit_s, running());
          end(0);
        }) {}
  StopLimit(const StopLimit&) = delete;
  StopLimit& operator=(const StopLimit&) = delete;

 private:
  Worker thread_;
};

// The listeners of a running service and the threads that serve them.
struct Listeners {
  std::unique_ptr<http_server::Listener> http;
  // Null when HTTPS is turned off or failed to start; the rest of the service tests this pointer
  // to learn whether there is a second listener.
  std::unique_ptr<http_server::Listener> https;
  std::shared_ptr<http_server::Credentials> credentials;
};

class Service {
 public:
  Service(const site::ServeOptions& options, Environment& environment)
      : options_(options), env_(environment), data_dir_(config::data_dir()) {}
  Service(const Service&) = delete;
  Service& operator=(const Service&) = delete;
  // A start-up that failed after the weather loop began leaves it reading the server's feed:
  // it ends before the server goes. The maintenance is there only once the server is.
  ~Service() {
    if (services_) {
      services_->weather->stop();
      if (services_->maintenance) services_->maintenance->stop();
    }
  }

  int run();

 private:
  bool take_lock(const fs::path& database, int configured_port);
  std::optional<int> choose_web_port(int configured_port);
  void start_later_services();
  void bind_http(int port);
  void start_https(int port);
  void start_recording();
  void print_addresses(const fs::path& database);
  void start_loops();
  void serve_until_stopped();
  // True when requests are still running as it ends.
  bool shut_down();
  // Ends the supervisor and the recorders and writes the rows they handed to the store.
  void write_accepted_rows();
  void stop_listeners();
  int requests_running() const;
  void end_at_once(int status);

  const site::ServeOptions& options_;
  Environment& env_;
  const fs::path data_dir_;
  // Members are destroyed in reverse order, and this order relies on it: worker threads first,
  // then listeners, supervisor, server, services, store, lock and settings. A start-up that throws
  // half-way thus ends its threads before the objects they read, and gives up the database lock
  // after the store is gone.
  std::unique_ptr<config::LiveSettings> settings_;
  std::unique_ptr<instance_lock::DatabaseLock> lock_;
  std::unique_ptr<storage::Storage> storage_;
  std::unique_ptr<services::Services> services_;
  std::unique_ptr<server::Server> server_;
  std::unique_ptr<supervisor::Supervisor> supervisor_;
  Listeners listeners_;
  std::vector<Worker> loops_;
  Worker https_thread_;
  Worker supervisor_thread_;
  // A plain bool is enough: the watcher thread writes it, and serve_until_stopped() reads it only
  // after joining that thread.
  bool interrupted_ = false;
};

int Service::run() {
  const auto open_files = http_server::raise_open_file_limit();
  log::named<"serve">()->debug("open-file limit {}", open_files);
  // The staged restore runs before the settings are read or the recording is opened, so both steps
  // see the folder as the restore left it.
  serving::apply_pending_restore(env_.host, data_dir_, env_.clock);  // 1
  config::Settings settings = load_settings();                       // 2
  // A closure is handed over because settings_ is still null here and stays so until a port is
  // chosen; a service calling it sooner would read through a null pointer.
  services_ = env_.services ? env_.services() : build_services([this] { return settings_->copy(); });
  if (auto [ok, how] = services_->host_watch->secure_directory(data_dir_); !ok) {  // 3
    log::named<"serve">()->warn("could not lock down {}: {}", data_dir_.string(), how);
  }
  apply_overrides(settings, options_);  // 4
  const int configured_port = static_cast<int>(options_.port.value_or(settings.port));
  const fs::path database = choose_database(options_, env_.out);  // 5
  // The lock comes before the port and the store: a second copy on the same recording leaves here
  // with status 0, having opened neither.
  if (!take_lock(database, configured_port)) return 0;            // 6, 7
  const auto port = choose_web_port(configured_port);             // 8
  if (!port) return 0;
  // The local settings are moved away here, so later steps read settings_. The overrides are
  // already in it, and keep_raw below follows no_raw.
  settings_ = std::make_unique<config::LiveSettings>(std::move(settings));
  storage::StorageOptions store_options;
  store_options.keep_raw = settings_->read([](const config::Settings& s) { return s.keep_raw; });
  storage_ = std::make_unique<storage::Storage>(database, store_options, env_.clock);  // 9
  services_->home_bridge->attach(*settings_, *storage_, data_dir_);
  if (env_.cloud.config.api_base_url) {
    log::named<"serve">()->info("reaching the robot cloud the environment names at {}", *env_.cloud.config.api_base_url);
    // The map editor reaches the same cloud as the recorders and the control links.
    terrasculpt::SESSION.set_maker(terrasculpt::terrasculptors(terrasculpt::yarbo_links(env_.cloud)));
  }
  server::Parts parts =
      env_.parts ? env_.parts(*settings_, *storage_) : cloud_parts(*settings_, *storage_, env_.clock, env_.cloud);
  server_ = std::make_unique<server::Server>(*settings_, *storage_, *services_, std::move(parts), data_dir_, options_,
                                             env_.clock);
  server_->site().web_port.store(*port);
  server_->add_software_routes(env_.host);
  // Maintenance needs the server, so build_services() cannot make it. An environment that supplies
  // its own services must fill this slot too, as the steps below call it without a check.
  if (!env_.services) services_->maintenance = build_maintenance(*server_, env_.host);
  server_->sync_services();                                                                  // 10
  services_->host_watch->public_networks();                                                  // 11
  settings_->ensure_install_id();                                                            // 12
  start_later_services();                                                                    // 13 - 24
  supervisor_ = std::make_unique<supervisor::Supervisor>(server_->recorders(), env_.clock);  // 25
  // The address is bound before start_recording(), so a port that cannot be opened ends start-up
  // before that step is reached.
  bind_http(*port);                                                                          // 26
  start_https(*port);                                                                        // 27, 28
  start_recording();                                                                         // 29
  print_addresses(database);                                                                 // 30
  start_loops();                                                                             // 31
  services_->maintenance->prune_bridge_binaries();                                           // 32
  if (env_.on_ready) env_.on_ready(*server_);
  serve_until_stopped();  // 33
  // Requests left behind still use the server and the store, so the process must end before the
  // destructor frees them. With none left, returning lets the members go in order.
  if (shut_down()) end_at_once(0);
  return 0;
}

void Service::end_at_once(int status) {
  if (env_.end_at_once) {
    env_.end_at_once(status);
  } else {
    end_process_now(env_.out, env_.err, status);
  }
}

bool Service::take_lock(const fs::path& database, int configured_port) {
  lock_ = std::make_unique<instance_lock::DatabaseLock>(database);
  try {
    lock_->acquire();
    return true;
  } catch (const instance_lock::AlreadyRunning& e) {
    env_.out << "Corvale is already running. " << e.what() << "\n"
             << "Open http://localhost:" << configured_port << "/\n";
    env_.out.flush();
    log::named<"serve">()->info("not starting: {}", e.what());
    return false;
  }
}

std::optional<int> Service::choose_web_port(int configured_port) {
  const std::string bind = options_.bind;
  // Chooses from two probes on the bind address, whether a port is free and whether this service
  // already answers there, and from whether the port was given as an option. Another copy found
  // gives an empty result, which ends the start with status 0.
  const auto choice = serve_start::choose_port(
      configured_port, options_.port.has_value(), [&bind](int p) { return serving::port_is_free(bind, p); },
      [&bind](int p) { return serving::corvale_already_at(bind, p); });
  if (choice.already_running) {
    env_.out << *choice.already_running << "\n";
    env_.out.flush();
    log::named<"serve">()->info("another instance holds port {}; not starting a second", configured_port);
    return std::nullopt;
  }
  if (choice.notice) env_.out << *choice.notice << "\n";
  return choice.port;
}

// Uses one copy of the settings, so the steps agree even if a setting changes meanwhile. A loop
// added here needs its stop in shut_down(), before the store closes.
void Service::start_later_services() {
  const config::Settings settings = settings_->copy();
  services_->updates->start(serving::effective_manifest_url(settings), settings.check_for_updates);  // 13, 14
  services_->updates->start_usage(updates_service::usage_source(*server_));
  services_->maintenance->start();                                              // 15, 18
  services_->home_bridge->advertise(static_cast<int>(settings.port), VERSION);  // 16
  services_->home_bridge->follow_settings();                                    // 17
  services_->maintenance->sweep_downloads(data_dir_ / "updates");  // 18
  server_->refresh_control_session();                              // 19
  services_->alerts->start();                                      // 20
  auto* alerts = services_->alerts.get();
  // The callbacks keep a bare pointer to the alerts, which services_ owns. shut_down() stops the
  // alerts before the host watch, so a callback can still reach a stopped alerts object.
  services_->host_watch->start([alerts] { return alerts->wake_lock_wanted(); },  // 21
                               [alerts](const hostsleep::Gap& gap) { alerts->on_host_gap(gap); });
  services_->scheduler->start();                 // 22, 23
  server_->started_at.store(env_.clock.wall());  // 24
  services_->weather->start(server_->weather(), env_.clock);
}

void Service::bind_http(int port) {
  http_server::ListenerOptions options;
  options.name = "http";
  options.bind = options_.bind;
  options.port = port;
  options.log_requests = options_.verbose;
  options.drain_limit_s = env_.stop_limits.drain_s;
  listeners_.http = std::make_unique<http_server::Listener>(
      options, [this](web::Request& request) { return server_->respond(request); });
  try {
    listeners_.http->bind();
  } catch (const http_server::BindError& e) {
    throw serve_start::StartError(std::string("The web address could not be opened: ") + e.what());
  }
}

void Service::start_https(int port) {
  const config::Settings settings = settings_->copy();
  // With no HTTPS port set, the one after the HTTP port in use is taken: HTTP on 8081 gives 8082.
  const int https_port = settings.https_port != 0 ? static_cast<int>(settings.https_port) : port + 1;
  if (settings.enable_https) {
    // The certificate, the key and the port can each fail here, and the service then carries on
    // over plain HTTP. The catch clears both pointers, since a listener made but not bound would
    // otherwise pass for a working one.
    try {
      const auto [cert, key] = tls::ensure_cert(data_dir_ / "tls", serving::lan_addresses());
      listeners_.credentials = std::make_shared<http_server::Credentials>();
      listeners_.credentials->load(cert, key);
      http_server::ListenerOptions options;
      options.name = "https";
      options.bind = options_.bind;
      options.log_requests = options_.verbose;
      options.port = https_port;
      options.credentials = listeners_.credentials;
      options.drain_limit_s = env_.stop_limits.drain_s;
      listeners_.https = std::make_unique<http_server::Listener>(
          options, [this](web::Request& request) { return server_->respond(request); });
      listeners_.https->bind();
    } catch (const std::exception& e) {
      log::named<"serve">()->warn("HTTPS listener not started ({}); the plain address still works", e.what());
      listeners_.https.reset();
      listeners_.credentials.reset();
    }
  }
  auto* certificates = services_->certificates.get();
  // What follows does not depend on the HTTPS listener as a whole: the certificate loop needs one,
  // but the box's address is reported without it too.
  if (!settings.trusted_https || !certificates->available()) return;
  auto install_id = [this] { return settings_->read([](const config::Settings& s) { return s.install_id; }); };
  if (listeners_.https) {
    loops_.push_back(Worker("trusted-cert", [this, certificates, install_id](std::stop_token stop) {
      serve_loops::issue_trusted_cert(*certificates, listeners_.credentials.get(), data_dir_ / "tls", install_id,
                                      env_.clock, stop);
    }));
  }
  serve_loops::AddressReport report{
      certificates, [] { return serving::lan_addresses(); },
      [](const std::string& key, const std::string& message) { serving::say_once(key, message); }, nullptr, install_id};
  loops_.push_back(Worker(
      "box-ip", [this, report](std::stop_token stop) { serve_loops::report_ip(report, env_.clock, stop); }));
}

void Service::start_recording() {
  const bool auto_start = settings_->read([](const config::Settings& s) { return s.auto_start; });
  // Recording asked for on the command line while control is not enabled is an error the user must
  // see; auto_start in the same position is skipped silently.
  if ((options_.record || auto_start) && server_->control_enabled()) {
    server_->start_all(options_.note);
  } else if (options_.record) {
    throw serve_start::StartError("--record needs a robot: run `corvale discover` first");
  }
}

void Service::print_addresses(const fs::path& database) {
  const config::Settings settings = settings_->copy();
  serve_start::AddressBlock block;
  block.database = database.string();
  block.port = server_->site().web_port.load();
  block.bind = options_.bind;
  if (serve_start::binds_everywhere(block.bind)) block.lan_addresses = serving::lan_addresses();
  block.https = listeners_.https != nullptr;
  block.https_port = server_->site().https_port();
  block.trusted_https = settings.trusted_https;
  if (block.https && block.trusted_https) {
    block.trusted_cert_present = services_->certificates->has_trusted_cert(data_dir_ / "tls");
    block.box_name = services_->certificates->box_fqdn(settings.install_id);
  }
  block.control_enabled = server_->control_enabled();
  block.no_control = options_.no_control;
  for (const auto& robot : settings.active_robots()) block.recording_labels.push_back(robot.label());
  block.login = settings.require_login && !settings.admin_password.empty();
  block.second_factor = !settings.totp_secret.empty();
  for (const auto& line : serve_start::address_lines(block)) env_.out << line << "\n";
  env_.out.flush();
}

void Service::start_loops() {
  supervisor::Supervisor* supervisor = supervisor_.get();
  supervisor_thread_ = Worker("supervisor", [supervisor](std::stop_token stop) { supervisor->run(stop); });
  if (listeners_.https) {
    https_thread_ = Worker("https", [this](std::stop_token) { listeners_.https->serve(); });
  }
  const int port = server_->site().web_port.load();
  // The warm-up may start before HTTP is being served, so it polls the first callback until the
  // service answers. Robots are read from the live settings at each pass, which picks up one added
  // later. last_view points into the server, which must outlive this loop.
  serve_loops::Primer primer{[port] { return serving::corvale_already_at("127.0.0.1", port); },
                             [port](const std::string& target) { prime_request(port, target); },
                             [this] {
                               std::vector<std::string> serials;
                               for (const auto& robot : settings_->copy().active_robots()) {
                                 if (!robot.serial.empty()) serials.push_back(robot.serial);
                               }
                               return serials;
                             },
                             &server_->site().last_view};
  loops_.push_back(Worker(
      "prime-panels", [this, primer](std::stop_token stop) { serve_loops::prime_panels(primer, env_.clock, stop); }));
}

void Service::serve_until_stopped() {
  stop_signals::StopSignals signals;
  // serve() below blocks the calling thread, so this one polls the signals and the stop token
  // every 0.1 s. signals is declared first because the watcher refers to it until it is joined.
  Worker watcher("stop-watch", [this, &signals](std::stop_token own) {
    while (!own.stop_requested()) {
      if (signals.requested() || env_.stop.stop_requested()) {
        interrupted_ = true;
        // Both stop taking connections now; the requests under way drain in shut_down().
        listeners_.http->stop_accepting();
        if (listeners_.https) listeners_.https->stop_accepting();
        return;
      }
      std::this_thread::sleep_for(std::chrono::duration<double>(STOP_POLL_S));
    }
  });
  listeners_.http->serve();
  // If serve() returned for a reason of its own, the watcher is still polling and has to be told
  // to end.
  watcher.request_stop();
  watcher.join();
  if (interrupted_) {
    env_.out << "\nStopping…\n";
    env_.out.flush();
  }
}

bool Service::shut_down() {
  const double began = env_.clock.monotonic();
  supervisor_thread_.request_stop();
  services_->updates->stop();
  // A retention sweep ends after its batch rather than hold the maintenance stop below.
  storage_->stop_housekeeping();
  // While the listeners drain, the recorders stop and the store writes what they accepted, so
  // every accepted row is committed before the limit below can end the process: a request
  // left behind may hold a read that keeps the store from closing, but a write to the log
  // does not wait for readers.
  Worker rows("stop-rows", [this](std::stop_token) { write_accepted_rows(); });
  stop_listeners();
  rows.join();
  // A request left behind may hold what the rest of the stop waits for; without one, the stop
  // has only its own work, which each part bounds.
  std::optional<StopLimit> limit;
  // The limit counts from when the stop began, not from here: if draining and writing took 2 s of
  // a 3.5 s limit, the remaining steps get 1.5 s. The object lives to the end of this method, so
  // it also covers the store's close.
  if (requests_running() > 0) {
    limit.emplace(env_.clock, env_.stop_limits.whole_s, env_.stop_limits.whole_s - (env_.clock.monotonic() - began),
                  [this] { return requests_running(); }, [this](int status) { end_at_once(status); });
  }
  // Each loop is asked to stop before clear() destroys the first, so they wind down together
  // rather than one after another.
  for (auto& loop : loops_) loop.request_stop();
  loops_.clear();
  // The later services' loops read the store: they end before it closes.
  services_->alerts->stop();
  services_->scheduler->stop();
  services_->maintenance->stop();
  services_->weather->stop();
  services_->host_watch->stop();
  services_->home_bridge->stop();
  // The editor session is the process's own: its cloud link must close while logging still
  // works, not when the program's statics are torn down.
  services_->map_editing->reset();
  // A plan the scheduler started before it stopped ends here.
  server_->close_recorders();
  storage_->close();
  // Counted again, as a request left behind may have finished meanwhile, and then the ordinary
  // teardown is possible.
  return requests_running() > 0;
}

// Runs on its own thread during the drain. The recorders close before the flush, so their last
// rows are in it. A failed flush is logged rather than thrown, and the shutdown goes on.
void Service::write_accepted_rows() {
  // The supervisor restarts a recorder that stopped: it ends first.
  supervisor_thread_.join();
  server_->close_recorders();
  try {
    storage_->flush();
  } catch (const std::exception& e) {
    log::named<"serve">()->error("could not write the recorded rows before stopping: {}", e.what());
  }
}

void Service::stop_listeners() {
  // Side by side, so the stop waits for one drain, not one per listener.
  Worker https_stop;
  // https_stop stays an empty worker when there is no HTTPS listener; the joins below run either
  // way. https_thread_ is joined last, as its serve() returns after the listener is told to stop.
  if (listeners_.https) https_stop = Worker("https-stop", [this](std::stop_token) { listeners_.https->stop(); });
  listeners_.http->stop();
  https_stop.join();
  https_thread_.join();
}

int Service::requests_running() const {
  return listeners_.http->active() + (listeners_.https ? listeners_.https->active() : 0);
}

}  // namespace

int serve(const site::ServeOptions& options, Environment& environment) {
  Service service(options, environment);
  return service.run();
}

}  // namespace corvale::serve
