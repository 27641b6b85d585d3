/*
 * Holds one serve process together: it builds the insight, schedule, alert, weather, wall and
 * editor pieces over shared settings, storage and clock, registers their routes on site_.routes,
 * and answers requests through a Handler over site_. The pieces reach one another through
 * callbacks that capture this and look up yard_ or services_ when called, so the build order in
 * the constructor and the teardown order in the destructor both matter. recorders_ is the shared
 * registry of recorders: sync_services matches it to the active robots, settings_saved triggers
 * that after a save, and the alert hooks, start_all and close_recorders walk snapshots of it.
 */
#include "app/service/server.h"

#include "app/service/mowing_direction.h"

#include <algorithm>
#include <set>

#include "app/base/log.h"
#include "app/base/unicode.h"
#include "app/base/version.h"
#include "app/host/phonehome.h"
#include "app/host/serving.h"
#include "app/html/viewer.h"
#include "app/mapping/mapping_page.h"
#include "app/routes/page_scope.h"
#include "app/routes/signin_routes.h"
#include "app/routes/weather_routes.h"
#include "app/schedule/planvault.h"
#include "app/service/alert_loop.h"
#include "app/service/plan_vault_service.h"
#include "app/service/scheduler_service.h"
#include "app/settings/config_paths.h"
#include "app/settings/config_vendor.h"
#include "app/store/reads/census.h"
#include "app/web/handler.h"
#include "app/yard/aerial_view.h"

namespace corvale::server {

// The identity of a recorder in recorders_. A robot with host yard-a and no serial has the key
// yard-a; once serial S1 is filled in, its key is S1, so sync_services closes the old recorder and
// makes a new one.
std::string robot_key(const config::Robot& robot) { return robot.serial.empty() ? robot.host : robot.serial; }

// Members are initialised in the order the class declares them, whatever the order of this list.
// site_ takes a copy of data_dir and status_context_ then moves it away, so site_ has to be
// declared first, and later members read site_.data_dir instead. The settings callbacks reach
// yard_, which is null until build_yard() has run, so they must not be called before that.
Server::Server(config::LiveSettings& settings, storage::Storage& storage, services::Services& services, Parts parts,
               std::filesystem::path data_dir, site::ServeOptions options, Clock& clock)
    : settings_(settings),
      storage_(storage),
      services_(services),
      parts_(std::move(parts)),
      clock_(clock),
      site_(
          settings, services, [&storage] { return storage.serials(); }, data_dir, std::move(options), clock),
      // Test and build runs never ask the vendor, not even a DNS lookup of its host.
      notice_(status_routes::NoticeOptions{std::string(config::NOTICE_URL),
                                           [] { return phonehome::allowed("vendor notice"); }},
              clock),
      status_context_{recorders_,
                      settings_,
                      services_,
                      std::move(data_dir),
                      [this] { return control_enabled(); },
                      [&storage] { return storage.has_maps(); },
                      [] { return viewer::build_token(); }},
      pipeline_(
          mapping::PipelineOptions{.data_dir = [data_dir = site_.data_dir] { return data_dir; }, .clock = &clock}),
      storage_context_{storage_, settings_, yard_upkeep()},
      backup_context_{site_.data_dir, std::string(VERSION), config::home_directory()},
      settings_context_{site_,
                        settings_,
                        services_,
                        storage_,
                        recorders_,
                        [this]() -> yard::Yard& { return *yard_; },
                        [this](bool start_new) { return sync_services(start_new); },
                        [this] { refresh_control_session(); },
                        [this](const std::string& why) { return restart_stopped_recorders(why); },
                        [this](const config::Settings& before, bool retention_changed) {
                          settings_saved(before, retention_changed);
                        }},
      control_context_{site_,
                       settings_,
                       services_,
                       recorders_,
                       parts_.fleet ? parts_.fleet->links() : nullptr,
                       [this] { return control_enabled(); },
                       [this] { return combined_status(); },
                       [this] { invalidate(); },
                       [this] { return watched_serials(); },
                       parts_.camera,
                       &storage_},
      move_routes_(move_routes::Context{storage_, settings_, {}}),
      editor_ask_(services_) {
  site_.database = storage.path();
  backup_context_.database = storage.path();  // backups hold the recording wherever --db put it
  status_routes::register_routes(site_.routes, status_context_, notice_);
  // Has to come before insight_, which takes yard_->panels() on the spot.
  build_yard();
  insight_ = std::make_unique<insight_routes::InsightRoutes>(insight_routes::Context{
      storage_, yard_->panels(), settings_, clock_, pipeline_,
      [this](const std::string& core) { return page_scope::view_for(site_, core, std::nullopt); }, storage_.path(),
      [vault = site_.data_dir / planvault::STORE](const std::string& serial) {
        // With no snapshot kept for this serial the answer is an empty AreaPlans, not an error.
        std::optional<planvault::Snapshot> kept = planvault::newest(vault, serial, true);
        return kept ? planvault::plans_by_area(*kept) : battery::AreaPlans{};
      },
      nullptr});
  insight_->register_routes(site_.routes);
  build_mowing_direction();
  services_.plan_vault = std::make_unique<plan_vault_service::VaultService>(site_.data_dir, clock_);
  // Creates scheduling_ and fall_, which build_plan_routes() dereferences right away, so the two
  // calls cannot be swapped.
  build_scheduling();
  build_plan_routes();
  build_alerts();
  alert_context_ = std::make_unique<alert_routes::Context>(
      alert_routes::Context{settings_, services_, storage_, clock_, alert_routes::clock_timer(alert_timers_, clock_)});
  alert_routes::register_routes(site_.routes, *alert_context_);
  // weather_ and radar_fetcher_ must both exist before wall_context_ is built, because it is given
  // *weather_ and *radar_fetcher_.
  weather_ = std::make_unique<weather_feed::WeatherFeed>(
      weather_feed::FeedParts{storage_, settings_, clock_, site_.data_dir,
                              [this]() -> std::optional<pending::Bounds> {
                                // The first watched robot's yard gives the bounds; with none
                                // watched, an empty serial is passed.
                                const std::vector<std::string> watched = watched_serials();
                                return yard_->framing().yard_bounds(watched.empty() ? std::string() : watched.front());
                              },
                              [this](const weather::Ask& ask) { return weather_fetcher_.fetch(ask); }});
  weather_routes::register_routes(site_.routes, *weather_);
  radar_fetcher_ = std::make_unique<radar::Fetcher>(radar::hosts_from(settings_.copy()));
  wall_context_ = std::make_unique<wall_routes::Context>(wall_routes::Context{
      storage_, settings_, clock_, *weather_, *radar_fetcher_, site_.data_dir, [this] { return watched_serials(); },
      [this](const std::string& serial) { return robot_name(serial); }, [] { return viewer::build_token(); },
      [this]() -> std::optional<pending::Bounds> { return yard_->framing().yard_bounds(""); },
      [this](const std::string& serial) {
        // A serial without an engine gives an empty list, to which the channel notices are still
        // added.
        services::Alerts::Engine engine = services_.alerts->engine_for(serial);
        std::vector<Json> list = engine ? engine->active_alerts() : std::vector<Json>{};
        // Every machine carries a broken channel's notice, so the phone shows it whichever is picked.
        for (Json& notice : services_.alerts->channel_notices()) list.push_back(std::move(notice));
        // The sort is stable, so entries that shown_before ranks equal keep their order: the
        // robot's own alerts ahead of the channel notices.
        std::stable_sort(list.begin(), list.end(), alerts::shown_before);
        return Json(list);
      },
      [this](const std::string& aspect) {
        return aerial_view::wall_photo({yard_->framing(), site_.data_dir, watched_serials()}, settings_.copy(), aspect);
      },
      [this] { return wall_yard(); }});
  wall_routes::register_routes(site_.routes, *wall_context_);
  signin_routes::register_routes(site_.routes);
  // cloud_parts() supplies an account_robots bound to its cloud options; parts that carry none
  // fall back to the default lookup.
  settings_routes::register_routes(
      site_.routes, settings_context_,
      parts_.account_robots ? parts_.account_robots : settings_routes::cloud_account_robots());
  storage_routes::register_routes(site_.routes, storage_context_);
  backup_routes::register_routes(site_.routes, backup_context_);
  move_routes_.register_routes(site_.routes);
  control_routes::register_routes(site_.routes, control_context_);
  build_editor_routes();
}

// Answers even when the work fails: the exception is logged, and the spots added before it are
// returned along with the cell size. Without a fit there is no frame to place spots in, so the
// list stays empty.
Json Server::editor_trouble(const std::string& serial) {
  const double cell_size = site_.options.cell_size.value_or(1.0);
  const std::string units = settings_.read([](const config::Settings& s) { return s.units; });
  Json spots = Json::array();
  try {
    const mapping::View view = page_scope::view_for(site_, serial, std::nullopt);
    const auto inputs = pipeline_.map_inputs(view, &storage_, false);
    if (inputs && inputs->fit) {
      int n = 0;
      for (const trouble::Spot& spot : mapping::trouble_spots(pipeline_, view, storage_)) {
        // n is raised before it is used, so spots are numbered from 1 in the order trouble_spots
        // gives them.
        spots.push_back(editor_routes::spot_in_frame(spot, *inputs->fit, ++n, units));
      }
    }
  } catch (const std::exception& e) {
    log::named<"editor-routes">()->warn("could not work out trouble for the editor: {}", e.what());
  }
  return Json{{"spots", std::move(spots)}, {"cellSize", cell_size}};
}

Json Server::wall_yard() {
  // Held while the sketch is built, so callers arriving together wait for one build and can then
  // read its result instead of each running the pipeline.
  std::lock_guard lock(wall_yard_lock_);
  const double now = clock_.monotonic();
  // The age counts from when the build began, because now is read before the work and stored after
  // it.
  if (wall_yard_ && now - wall_yard_at_ < WALL_YARD_TTL_S) return *wall_yard_;
  std::vector<std::string> cores = watched_serials();
  // With no robot watched, one empty serial makes the loop run once, so a sketch is still tried.
  if (cores.empty()) cores.emplace_back();
  std::vector<std::shared_ptr<const mapping::MapInputs>> inputs;
  for (const std::string& core : cores) {
    // Only NoDataYet is passed over. Another exception leaves the function before wall_yard_ is
    // written, so the previous sketch and its time stay as they were.
    try {
      inputs.push_back(pipeline_.map_inputs(page_scope::view_for(site_, core, std::nullopt), &storage_, false));
    } catch (const mapping::NoDataYet&) {
      // nothing recorded of this core yet: nothing of it to draw
    }
  }
  wall_yard_ = wall_routes::yard_sketch(inputs);
  wall_yard_at_ = now;
  return *wall_yard_;
}

// A failure becomes an ordinary answer instead of reaching the editor route: available is false
// and error carries the exception text, cut to ERROR_TEXT_LIMIT.
Json Server::editor_aerial(const std::string& serial) {
  try {
    const aerial_view::Services services{yard_->framing(), site_.data_dir, watched_serials()};
    return aerial_view::editor_aerial(services, settings_.copy(), serial);
  } catch (const std::exception& e) {
    log::named<"editor-routes">()->warn("could not place the aerial photo for the editor: {}", e.what());
    return Json{{"available", false}, {"error", unicode::prefix(e.what(), aerial_view::ERROR_TEXT_LIMIT)}};
  }
}

void Server::build_editor_routes() {
  // Kept in a member so that the context lasts as long as the routes registered with it.
  editor_context_ = std::make_unique<editor_routes::Context>(editor_routes::Context{
      settings_, services_,
      [this](std::string_view sql, const sqlite::Params& params) { return storage_.query(sql, params); },
      [this] { return watched_serials(); },
      [this](const std::string& serial) { yard_->maps().resync_yard_map(serial); }, clock_,
      [this](const std::string& serial) { return editor_trouble(serial); },
      [this](const std::string& serial) { return editor_aerial(serial); }});
  editor_routes::register_routes(site_.routes, *editor_context_);
}

// Both contexts are given objects made by build_scheduling(), *scheduling_ and *fall_, so that
// must have run. Plans and yard maps are read through yard_ only when a callback is called.
void Server::build_plan_routes() {
  plan_context_ = std::make_unique<robot_plan_routes::Context>(robot_plan_routes::Context{
      settings_, services_, *scheduling_, storage_,
      [this](std::string_view sql, const sqlite::Params& params) { return storage_.query(sql, params); },
      [this](const std::string& serial) { return yard_->maps().robot_plans(serial); }, clock_});
  robot_plan_routes::register_routes(site_.routes, *plan_context_);
  season_context_ = std::make_unique<season_routes::Context>(
      season_routes::Context{settings_, services_, storage_, *fall_,
                             [this](const std::string& serial) { return yard_->maps().robot_yard_map(serial); },
                             [this](const std::string& serial) { yard_->maps().resync_yard_map(serial); }, clock_});
  season_routes::register_routes(site_.routes, *season_context_);
}

// Shared by mowing direction, scheduling and the fall cleanup. services_.map_editing is looked up
// at each call, and the returned function holds this, so it must not be used once the Server is
// gone.
map_editor::Call Server::map_editing() {
  return [this](const std::string& serial, const map_editor::Work& work) { services_.map_editing->call(serial, work); };
}

// The services it made run over its parts: they go first, while those parts are still here.
Server::~Server() {
  // Comes first so that no timer set for the alert routes fires into services that the next lines
  // destroy.
  alert_timers_.stop_all();
  // The alert loop's hooks call services_.scheduler and services_.mowing_direction, so it has to
  // go before both.
  services_.alerts.reset();
  // SchedulerService was built over *scheduling_ and *fall_, so it goes before either is stopped.
  services_.scheduler.reset();
  services_.plan_vault.reset();
  fall_->stop();
  scheduling_->stop();
  // Kept until scheduling_ has stopped, because its stripeway_sync hook calls mowing_direction.
  services_.mowing_direction.reset();
}

void Server::build_mowing_direction() {
  // services_.alerts is looked up when a notice is sent, not here, because build_alerts() runs
  // later in the constructor.
  mowing_direction::Notify notify = [this](const std::string& title, const std::string& body,
                                           const std::string& severity) {
    services_.alerts->notify(title, body, severity);
  };
  services_.mowing_direction = std::make_unique<mowing_direction::Keeper>(
      mowing_direction::Parts{settings_, storage_, clock_, map_editing(), std::move(notify)});
}

// Hooks may name services that are not built yet, since each lookup happens at the call. The
// notify and banner hooks need services_.alerts, so they must not be called before build_alerts()
// has filled it.
void Server::build_scheduling() {
  scheduler_glue::Hooks hooks;
  hooks.robot_plans = [this](const std::string& serial, double timeout) {
    return yard_->maps().robot_plans(serial, timeout);
  };
  hooks.edit = map_editing();
  hooks.stripeway_sync = [this](const std::string& serial, const std::string& reason) {
    services_.mowing_direction->sync(serial, reason);
  };
  hooks.notify = [this](const std::string& title, const std::string& body, const std::string& severity) {
    services_.alerts->notify(title, body, severity);
  };
  hooks.banner = [this](const std::string& title, const std::string& body, const std::string& severity) {
    services_.alerts->show_on_page(title, body, severity);
  };
  hooks.record_plans = [this](const std::string& serial, const Json& plans) {
    services_.plan_vault->record(serial, plans);
  };
  // Turns the weather service's history into the scheduler's own Rain type; by_day is moved
  // because the local history is not needed afterwards.
  hooks.rain = [this](double now, int days_back) {
    services::RainHistory history = services_.weather->recent_rain(now, days_back);
    return scheduler_glue::Rain{std::move(history.by_day), history.available};
  };
  hooks.robot_name = [this](const std::string& serial) { return robot_name(serial); };
  // Without a fleet the links pointer is null here, and likewise in the scheduler routes, the
  // control routes and the alert loop.
  scheduling_ = std::make_unique<scheduler_glue::Glue>(scheduler_glue::Parts{
      settings_, storage_, parts_.fleet ? parts_.fleet->links() : nullptr, site_.data_dir, clock_, std::move(hooks)});
  fall_ = std::make_unique<fall_glue::FallCleanup>(fall_glue::FallParts{
      settings_, storage_, clock_, [this](const std::string& serial) { return yard_->maps().robot_yard_map(serial); },
      map_editing(),
      parts_.fall_cleanup_thread});
  // Works on the two objects made above, so scheduling_ and fall_ have to exist first and outlive
  // it.
  services_.scheduler = std::make_unique<scheduler_service::SchedulerService>(*scheduling_, *fall_);
  scheduler_context_ = std::make_unique<scheduler_routes::Context>(scheduler_routes::Context{
      *scheduling_, settings_, services_, parts_.fleet ? parts_.fleet->links() : nullptr, clock_});
  scheduler_routes::register_routes(site_.routes, *scheduler_context_);
}

void Server::build_alerts() {
  alert_loop::Hooks hooks;
  hooks.watched_serials = [this] { return watched_serials(); };
  hooks.robot_name = [this](const std::string& serial) { return robot_name(serial); };
  // An empty serial is turned into nullopt, so sign_in_problem is asked without naming a robot.
  hooks.sign_in_problem = [this](const std::string& serial) {
    return sign_in_problem(serial.empty() ? std::nullopt : std::optional<std::string>(serial));
  };
  hooks.active_program = [this](const std::string& serial) { return services_.scheduler->active_program(serial); };
  hooks.recording = [this] {
    for (const auto& [key, recorder] : recorders_.snapshot()) {
      if (recorder->running()) return true;
    }
    return false;
  };
  // The first running recorder decides. If its status has no whole-number sessionId the answer is
  // nullopt, and later recorders are not asked.
  hooks.recording_session = [this]() -> std::optional<std::int64_t> {
    for (const auto& [key, recorder] : recorders_.snapshot()) {
      if (!recorder->running()) continue;
      const Json status = recorder->status();
      auto id = status.find("sessionId");
      if (id != status.end() && id->is_number_integer()) return id->get<std::int64_t>();
      return std::nullopt;
    }
    return std::nullopt;
  };
  // Reads the outages from storage afresh and hands them to pipeline_, which does not look them up
  // by itself here.
  hooks.coverage_gap = [this] { pipeline_.set_outages(mapping::outages_from(storage_)); };
  hooks.mowing_direction = [this](const std::string& serial) { services_.mowing_direction->alert_pass(serial); };
  services_.alerts = std::make_unique<alert_loop::AlertLoop>(alert_loop::Parts{
      settings_, storage_, site_.data_dir, clock_, parts_.fleet ? parts_.fleet->links() : nullptr, std::move(hooks)});
}

// before holds the settings ahead of the save, and the saved ones are copied once into after, so
// the update channel, raw keeping and cache steps all judge by the same state. sync_services takes
// its own copy.
void Server::settings_saved(const config::Settings& before, bool retention_changed) {
  services_.updates->resume_usage();
  const config::Settings after = settings_.copy();
  services_.updates->follow_channel(serving::effective_manifest_url(after), serving::effective_channel(after),
                                    "a settings change");
  // The store follows the saved raw keeping at once; a --no-raw run keeps none whatever is saved.
  storage_.set_keep_raw(after.keep_raw && !site_.options.no_raw);
  if (retention_changed) services_.maintenance->wake_retention();
  // A robot added by this save starts recording at once only if auto_start is on; robots already
  // being recorded are not started again.
  sync_services(after.auto_start);
  // Switching the Home Assistant bridge on or off, or pointing it at another broker, holds at once.
  services_.home_bridge->follow_settings();
  // Only a save that touched what the recording's caches read drops them all.
  yard_->levels().settings_saved(before, after);
}

// Brings recorders_ in line with the active robots and returns whether a recorder was added or
// removed. With recorders for A and B and active robots B and C, A is closed, B is left as it is
// and C is made; start_new decides whether C also starts recording.
bool Server::sync_services(bool start_new) {
  const config::Settings settings = settings_.copy();
  std::vector<config::Robot> wanted;
  std::set<std::string> keys;
  for (const auto& robot : settings.active_robots()) {
    // insert().second is false for a key seen before, so two entries for the same robot get one
    // recorder.
    if (keys.insert(robot_key(robot)).second) wanted.push_back(robot);
  }
  bool changed = false;
  // Walks a snapshot because the body removes from recorders_. Removal comes before close(), so a
  // recorder that is closing, or fails to close, is no longer found through the registry.
  for (const auto& [key, recorder] : recorders_.snapshot()) {
    if (keys.contains(key)) continue;
    recorders_.remove(key);
    log::named<"serve">()->info("no longer recording {}", key);
    try {
      recorder->close();
    } catch (const std::exception& e) {
      log::named<"serve">()->warn("could not stop a recorder cleanly: {}", e.what());
    }
    changed = true;
  }
  for (const auto& robot : wanted) {
    const std::string key = robot_key(robot);
    // Parts without make_recorder are allowed: no recorder is made then, but the removals above
    // and the control switch below still apply.
    if (recorders_.contains(key) || !parts_.make_recorder) continue;
    log::named<"serve">()->info("now recording {}", robot.label());
    yard_->maps().fetch_yard_map_soon(robot);
    auto recorder = parts_.make_recorder(robot);
    recorders_.add(key, recorder);
    changed = true;
    // Started only after add(), so whoever walks recorders_ can already see it when recording
    // begins.
    if (start_new) recorder->start(site_.options.note);
  }
  // Renewed even when no recorder changed, because configured() can change without one. With
  // --no-control it stays false whatever is saved.
  control_enabled_.store(settings.configured() && !site_.options.no_control);
  return changed;
}

void Server::refresh_control_session() {
  // Parts may come without a fleet; then there is no control session to refresh.
  if (!parts_.fleet) return;
  gates::refresh_control_session(settings_.copy(), *parts_.fleet);
}

int Server::restart_stopped_recorders(const std::string& why) {
  return gates::restart_stopped_recorders(recorders_, why);
}

std::optional<std::string> Server::sign_in_problem(const std::optional<std::string>& serial) {
  return gates::sign_in_problem(settings_.copy(), recorders_, serial);
}

// Only the robots list is taken out of the settings, inside read(), instead of copying all of
// them.
Json Server::combined_status() {
  return status_routes::combined_status(recorders_,
                                        settings_.read([](const config::Settings& s) { return s.robots; }));
}

// Returns how many recorders reported a start. If of three one returns true, one returns false and
// one throws, the result is 1; the throw is logged and the others still get their turn.
int Server::start_all(const std::optional<std::string>& note) {
  int started = 0;
  for (const auto& [key, recorder] : recorders_.snapshot()) {
    try {
      if (recorder->start(note)) ++started;
    } catch (const std::exception& e) {
      log::named<"serve">()->warn("could not start recording {}: {}", key, e.what());
    }
  }
  return started;
}

// Each recorder has its own try, so one failure does not leave the rest open when stand_down()
// goes on to close the database. The entries stay in recorders_.
void Server::close_recorders() {
  for (const auto& [key, recorder] : recorders_.snapshot()) {
    try {
      recorder->close();
    } catch (const std::exception& e) {
      log::named<"serve">()->warn("could not stop a recorder cleanly: {}: {}", key, e.what());
    }
  }
}

web::Reply Server::respond(web::Request& request) {
  // The handler lives for this one request; what has to outlast it is kept in site_.
  handler::Handler handler(site_, request);
  return handler.respond();
}

}  // namespace corvale::server
