// The server's yard: the map page and data through the page cache, built with what the
// server knows at the time of each build, and the page and map data routes.
#include <algorithm>

#include "app/alerts/alerts_codes.h"
#include "app/base/log.h"
#include "app/base/version.h"
#include "app/host/phonehome.h"
#include "app/host/serving.h"
#include "app/html/map_renderer.h"
#include "app/routes/map_routes.h"
#include "app/routes/page_scope.h"
#include "app/service/server.h"
#include "app/transport/capabilities.h"
#include "app/yard/aerial_view.h"

namespace corvale::server {
namespace {

// A recording transport asked for a robot's map and plans; it keeps the transport alive.
class RecordingAsk final : public yard_map::RobotAsk {
 public:
  // The questions reference must be a view of the very object the transport pointer owns:
  // recording_transport() gets it by casting that pointer. A reference to anything else would not
  // be kept alive by this class.
  RecordingAsk(std::shared_ptr<transport::Transport> transport, transport::RobotQuestions& questions)
      : transport_(std::move(transport)), questions_(questions) {}
  Json fetch_map(const std::string& serial, double timeout) override { return questions_.fetch_map(serial, timeout); }
  Json fetch_plans(const std::string& serial, double timeout) override {
    return questions_.fetch_plans(serial, timeout);
  }

 private:
  std::shared_ptr<transport::Transport> transport_;
  transport::RobotQuestions& questions_;
};

}  // namespace

// Null has several causes: no recorder under this key, a recorder without a transport, a transport
// that cannot answer map and plan questions, or one that does not record this serial. The yard
// calls this through its sources at the time it needs an answer, so a recorder replaced meanwhile
// is picked up.
std::shared_ptr<yard_map::RobotAsk> Server::recording_transport(const std::string& serial) {
  std::shared_ptr<recorders::Recorder> recorder = recorders_.find(serial);
  std::shared_ptr<transport::Transport> transport = recorder ? recorder->transport() : nullptr;
  // A cast of a null pointer gives null, so the single test below covers both a missing transport
  // and one of the wrong kind.
  auto* questions = dynamic_cast<transport::RobotQuestions*>(transport.get());
  if (questions == nullptr) return nullptr;
  // Recorders of robots without a serial are keyed by host, so finding an entry is not enough: the
  // transport's own list has to name the serial.
  std::vector<std::string> recorded = questions->serials();
  if (std::find(recorded.begin(), recorded.end(), serial) == recorded.end()) return nullptr;
  // Moving the shared pointer leaves the object where it is, so the raw questions pointer still
  // points into it.
  return std::make_shared<RecordingAsk>(std::move(transport), *questions);
}

// Nearly everything the yard needs goes in as a callback on this server, so settings, known robots
// and notes are read when a page is built, not frozen here. The order matters: the aerial service
// is made first because the yard takes a reference to it, and the routes come last because they
// take a reference to the yard.
void Server::build_yard() {
  const std::filesystem::path data_dir = site_.data_dir;
  yard::PageContext context{[this](const std::string& core, const std::optional<mapping::Window>& window) {
                              return page_scope::view_for(site_, core, window);
                            },
                            [this] { return control_enabled(); },
                            [this] { return share_urls(); },
                            [this] { return site_.known_robots.get(); },
                            [this](const std::string& serial) { return robot_name(serial); },
                            [this] { return update_note(); },
                            [this] { return offer_note(); },
                            [this] { return settings_.copy().intro_acknowledged; }};
  // The imagery hosts are read from the settings at each call, both for fetching and for the
  // permission test, so a saved change needs no rebuild.
  aerial_ = std::make_unique<aerial_service::AerialService>(aerial::ImageryParts{
      [this] { return aerial_service::hosts_from(settings_.copy()); }, clock_,
      phonehome::Reach{[this](std::string_view what) {
                         // Imagery served from this machine (a test's fake) is no call to the outside.
                         return aerial_service::on_this_machine(aerial_service::hosts_from(settings_.copy())) ||
                                phonehome::allowed(what);
                       },
                       ""}});
  yard_ = std::make_unique<yard::Yard>(yard::YardParts{
      storage_, pipeline_, mapping::default_renderer(), storage_.path(), [data_dir] { return data_dir; },
      site_.options.min_interval, std::move(context),
      yard_map::Sources{[this](const std::string& serial) { return recording_transport(serial); }, editor_ask_},
      yard_map::Hooks{nullptr,
                      [this](const std::string& serial) {
                        // Tells whether the serial belongs to an active robot. One that is
                        // configured but not active answers false, as does an unknown serial.
                        return settings_.read([&](const config::Settings& s) {
                          auto active = s.active_robots();
                          return std::any_of(active.begin(), active.end(),
                                             [&](const config::Robot& r) { return r.serial == serial; });
                        });
                      },
                      [this](const std::string& serial) { return robot_name(serial); }},
      alerts::fault_code_memo(), *aerial_, clock_});
  page_routes::register_routes(
      site_.routes, page_routes::MapPages{site_, *yard_, [this] { return sign_in_problem(); },
                                          [this] { return setup_page(); }, [] { return std::string(VERSION); }});
  map_routes::register_routes(site_.routes, {site_, *yard_, [this] { return watched_serials(); }});
}

// The callbacks reach through the yard pointer only when they run, so returning them is harmless
// before build_yard(), but calling them is not.
storage_routes::YardUpkeep Server::yard_upkeep() {
  return {[this] { invalidate(); }, [this] { map_changed(); },
          [this](const std::string& serial, double timeout) { return yard_->maps().robot_yard_map(serial, timeout); },
          [this](const std::string& serial) {
            // Made afresh for each call so that the framing and the watched serials are current.
            // The count of dropped items becomes a yes or no: 3 gives true, 0 gives false.
            const aerial_view::Services aerial{yard_->framing(), site_.data_dir, watched_serials()};
            return aerial_view::drop_aerial_cache(aerial, settings_.copy(), serial) > 0;
          }};
}

// Opening the settings page has a side effect: it marks the installed update as seen, which makes
// update_note() return an empty string from then on.
page_routes::SetupPage Server::setup_page() {
  // Stays false when the save throws. The cached pages are then kept, and the settings page is
  // still built.
  bool was_unseen = false;
  try {
    // The old value is read and the flag set within one change, so the result tells whether this
    // very call turned it on.
    was_unseen = settings_.change_and_save([](config::Settings& s) {
      bool unseen = !s.update_seen;
      s.update_seen = true;
      return unseen;
    });
  } catch (const std::exception& error) {
    log::named<"pages">()->warn("could not note that the update was seen: {}", error.what());
  }
  // The map page loses its after-update note.
  if (was_unseen) forget_pages();
  page_routes::SetupPage page;
  // Copied after the change above, so the page shows the flag as saved. The HTTPS choices below
  // use this same copy and therefore agree with each other.
  page.settings = settings_.copy();
  page.lan_urls = lan_urls("http", site_.web_port.load());
  if (page.settings.enable_https) page.https_lan_urls = lan_urls("https", site_.https_port());
  page.data_dir = site_.data_dir.string();
  page.version = std::string(VERSION);
  page.secure_url = secure_url(page.settings).value_or("");
  page.secure_state = serving::secure_state(page.settings, host::host_services(), site_.data_dir);
  page.public_networks = services_.host_watch->public_networks();
  page.trusted_cert_in_build = services_.certificates->available();
  return page;
}

// Both switches must be on before the certificate is looked for, so with either off the TLS
// directory is not consulted. A failure counts as having no secure address, and share_urls() then
// falls back to plain HTTP.
std::optional<std::string> Server::secure_url(const config::Settings& settings) {
  try {
    if (settings.trusted_https && settings.enable_https && services_.certificates->has_trusted_cert(site_.tls_dir())) {
      return "https://" + services_.certificates->box_fqdn(settings.install_id) + ":" +
             std::to_string(site_.https_port()) + "/";
    }
  } catch (const std::exception& error) {
    log::named<"pages">()->debug("no secure address: {}", error.what());
  }
  return std::nullopt;
}

// Searches all configured robots, not just the active ones, so a retired robot keeps its label.
// With an empty name and the host "mower-2" the answer is "mower-2"; with both empty the loop goes
// on, and the serial is returned if no later entry with that serial has either.
std::string Server::robot_name(const std::string& serial) const {
  if (serial.empty()) return "the robot";
  return settings_.read([&](const config::Settings& s) {
    for (const config::Robot& robot : s.robots) {
      if (robot.serial != serial) continue;
      if (!robot.name.empty()) return robot.name;
      if (!robot.host.empty()) return robot.host;
    }
    return serial;
  });
}

std::vector<std::string> Server::watched_serials() {
  return page_scope::watched_serials(settings_.copy(), site_.known_robots.get());
}

// A secure address replaces the whole list instead of joining it.
std::vector<std::string> Server::share_urls() {
  if (std::optional<std::string> secure = secure_url(settings_.copy())) return {*secure};
  return lan_urls("http", site_.web_port.load());
}

// The list lives outside the try block, so a failure returns what was gathered so far, usually
// nothing, and the page is still drawn.
std::vector<std::string> Server::lan_urls(const std::string& scheme, int port) {
  std::vector<std::string> urls;
  try {
    const config::Settings settings = settings_.copy();
    // The first active robot that has a host is handed to the address lookup; it stays absent when
    // none has one.
    std::optional<std::string> robot;
    for (const config::Robot& r : settings.active_robots()) {
      if (!r.host.empty()) {
        robot = r.host;
        break;
      }
    }
    for (const std::string& address : serving::lan_addresses(robot)) {
      urls.push_back(scheme + "://" + address + ":" + std::to_string(port) + "/");
    }
  } catch (const std::exception& error) {
    log::named<"pages">()->debug("could not list this machine's addresses: {}", error.what());
  }
  return urls;
}

// Empty means there is nothing to offer. With automatic updates on, the update service is not even
// asked. A null "available", which is what it reports before it has started, also gives an empty
// note, and so does any exception.
std::string Server::offer_note() {
  try {
    if (settings_.copy().auto_update) return "";
    // Held in a local because the next line may refer into it.
    const Json status = services_.updates->status();
    const Json& available = member_or_null(status, "available");
    return available.is_string() ? available.get<std::string>() : "";
  } catch (const std::exception&) {
    return "";
  }
}

// The version shows until setup_page() sets the flag. That method also drops the cached pages,
// since a page built earlier still carries the note.
std::string Server::update_note() {
  // An update installed itself since the owner last opened the settings page.
  return settings_.copy().update_seen ? "" : std::string(VERSION);
}

}  // namespace corvale::server
