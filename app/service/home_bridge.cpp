#include "app/service/home_bridge.h"

#include "app/base/log.h"
#include "app/base/version.h"

namespace corvale::home_bridge {

std::pair<std::string, std::string> bridged_robot(const config::Settings& settings) {
  std::string serial, name;
  for (const auto& robot : settings.active_robots()) {
    if (serial.empty()) serial = robot.serial;
    if (name.empty()) name = robot.name;
  }
  return {serial, name.empty() ? std::string("Yarbo") : name};
}

bool is_loopback_only(std::string_view bind) {
  return bind == "localhost" || bind == "::1" || bind.starts_with("127.");
}

HomeBridge::HomeBridge(Clock& clock, ha_discovery::AdvertiserOptions advertiser, homeassistant::ServiceOptions service)
    : clock_(clock), advertiser_options_(std::move(advertiser)), service_options_(std::move(service)) {}

HomeBridge::~HomeBridge() { stop(); }

void HomeBridge::attach(config::LiveSettings& settings, storage::RecordStore& store,
                        const std::filesystem::path& data_dir) {
  settings_ = &settings;
  store_ = &store;
  data_dir_ = data_dir;
}

void HomeBridge::advertise(int port, std::string_view version) {
  if (advertiser_) return;
  // A service kept to this computer has nothing to announce on the network.
  const std::string bind = settings_ != nullptr ? settings_->copy().bind : std::string("0.0.0.0");
  if (is_loopback_only(bind)) {
    log::named<"ha_discovery">()->info("serving on {} only; not advertising on the network", bind);
    return;
  }
  advertiser_ = std::make_unique<ha_discovery::Advertiser>(port, std::string(version), advertiser_options_);
  advertiser_->start();
}

bool HomeBridge::start_bridge() {
  if (service_) return true;
  if (settings_ == nullptr || store_ == nullptr) {
    throw homeassistant::ServiceError("the Home Assistant bridge was started before the recording was open");
  }
  homeassistant::ServiceOptions options = service_options_;
  const config::Settings settings = settings_->copy();
  std::tie(options.serial, options.robot_name) = bridged_robot(settings);
  // The broker listens where the web service does: on every interface by default, so Home
  // Assistant on another machine reaches it, and on loopback alone when the service is kept there.
  options.broker.bind = settings.bind.empty() ? "0.0.0.0" : settings.bind;
  options.version = std::string(VERSION);
  options.passwd_path = data_dir_ / "ha-passwd";
  service_ = homeassistant::start_service(*settings_, *store_, options, clock_);
  return true;
}

void HomeBridge::stop() {
  if (service_) service_->stop();
  service_.reset();
  if (advertiser_) advertiser_->stop();
  advertiser_.reset();
}

}  // namespace corvale::home_bridge
