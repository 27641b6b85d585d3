/*
 * Builds a complete set of services from idle doubles and holds the few bodies that do more than
 * return a constant. Alerts shown on the page reach a real screen channel, while the notifier has
 * an empty channel list.
 */
#include "tests/fakes/idle_services.h"

namespace corvale::testing {

IdleAlerts::IdleAlerts()
    : screen_(std::make_shared<notify::ScreenChannel>(false)),
      notifier_(std::make_shared<notify::Notifier>(std::vector<std::shared_ptr<notify::Channel>>{})) {}

void IdleAlerts::show_on_page(const std::string& title, const std::string& body, const std::string& severity) {
  screen_->send(title, body, severity);
}

// Throws before the work is run, so a caller's edit callback has no effect.
void IdleMapEditing::call(const std::string&, const map_editor::Work&) {
  throw services::MapEditingError(std::string(NO_EDITOR));
}

// Each call makes new doubles, so tests share no state through them.
services::Services idle_services() {
  services::Services services;
  services.alerts = std::make_unique<IdleAlerts>();
  services.scheduler = std::make_unique<IdleScheduler>();
  services.mowing_direction = std::make_unique<IdleMowingDirection>();
  services.maintenance = std::make_unique<IdleMaintenance>();
  services.home_bridge = std::make_unique<IdleHomeBridge>();
  services.updates = std::make_unique<IdleUpdates>();
  services.certificates = std::make_unique<IdleCertificates>();
  services.host_watch = std::make_unique<IdleHostWatch>();
  services.weather = std::make_unique<IdleWeather>();
  services.plan_vault = std::make_unique<IdlePlanVault>();
  services.map_editing = std::make_unique<IdleMapEditing>();
  return services;
}

}  // namespace corvale::testing
