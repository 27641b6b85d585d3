// The service's Home Assistant side: the LAN advertisement of the web port from start-up, and,
// when the owner switched it on, the bridge of the first robot with its embedded broker. Built
// before the store opens; attach() hands it the live settings, the store and the data
// directory then, before start_bridge(). The embedded broker listens on the service's own bind
// address; a service bound to loopback alone is not advertised. Members are called from the
// serve thread.
#pragma once

#include <filesystem>
#include <memory>

#include "app/base/clock.h"
#include "app/bridge/ha_discovery.h"
#include "app/bridge/ha_service.h"
#include "app/web/services.h"

namespace corvale::home_bridge {

// The robot the bridge reports: the first active robot's serial that is set (else empty, which
// reports over every robot) and the first active robot's name that is set (else "Yarbo").
std::pair<std::string, std::string> bridged_robot(const config::Settings& settings);

// Whether a service bound to `bind` is reachable from this computer alone.
bool is_loopback_only(std::string_view bind);

class HomeBridge final : public services::HomeBridge {
 public:
  explicit HomeBridge(Clock& clock = system_clock(), ha_discovery::AdvertiserOptions advertiser = {},
                      homeassistant::ServiceOptions service = {});
  ~HomeBridge() override;
  HomeBridge(const HomeBridge&) = delete;
  HomeBridge& operator=(const HomeBridge&) = delete;

  void attach(config::LiveSettings& settings, storage::RecordStore& store,
              const std::filesystem::path& data_dir) override;
  void advertise(int port, std::string_view version) override;
  // Throws what start_service throws; true once the bridge runs.
  bool start_bridge() override;
  void stop() override;

 private:
  Clock& clock_;
  const ha_discovery::AdvertiserOptions advertiser_options_;
  const homeassistant::ServiceOptions service_options_;
  config::LiveSettings* settings_ = nullptr;
  storage::RecordStore* store_ = nullptr;
  std::filesystem::path data_dir_;
  std::unique_ptr<ha_discovery::Advertiser> advertiser_;
  std::unique_ptr<homeassistant::Service> service_;
};

}  // namespace corvale::home_bridge
