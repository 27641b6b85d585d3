// The service's Home Assistant side: the LAN advertisement of the web port from start-up, and,
// while the owner has it switched on, the bridge of the first robot with its embedded broker,
// following each settings save. Built before the store opens; attach() hands it the live
// settings, the store and the data directory then, before follow_settings(). The embedded broker
// listens on the service's own bind address; a service bound to loopback alone is not advertised.
// attach() and advertise() are called from the serve thread; follow_settings(), state() and
// stop() from any thread, one at a time (a start under way holds up the others).
#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <tuple>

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

// The settings a running bridge was started on: a change of any of them starts it again.
using BrokerChoice = std::tuple<bool, std::string, std::int64_t, std::string, std::string>;
BrokerChoice broker_choice(const config::Settings& settings);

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
  // Throws homeassistant::ServiceError before attach().
  bool follow_settings() override;
  services::BridgeState state() const override;
  void stop() override;

 private:
  // Starts the bridge on the live settings and saves them when the broker's login was made;
  // a failure is logged and kept.
  void start_locked();
  void stop_bridge_locked();

  Clock& clock_;
  const ha_discovery::AdvertiserOptions advertiser_options_;
  const homeassistant::ServiceOptions service_options_;
  config::LiveSettings* settings_ = nullptr;
  storage::RecordStore* store_ = nullptr;
  std::filesystem::path data_dir_;
  std::unique_ptr<ha_discovery::Advertiser> advertiser_;
  mutable std::mutex mutex_;
  std::unique_ptr<homeassistant::Service> service_;
  std::optional<BrokerChoice> running_on_;  // set while service_ runs
  std::optional<std::string> start_error_;  // the last start's failure
  bool port_taken_ = false;                 // that failure was the embedded broker's port held
};

}  // namespace corvale::home_bridge
