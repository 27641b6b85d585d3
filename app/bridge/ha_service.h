// The Home Assistant bridge as the service runs it: the embedded broker (unless the owner names
// a broker of their own) and the bridge of the first robot, started together by start_service
// and stopped together. start_service may fill the broker login into the live settings; the
// caller saves them. Throws ha_broker::BrokerError when the embedded broker cannot start and
// ServiceError when the owner's broker has no host. The store and clock must outlive it.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "app/bridge/ha_bridge.h"
#include "app/bridge/ha_broker.h"
#include "app/bridge/ha_discovery.h"
#include "app/settings/config_live.h"
#include "app/store/record_store.h"

namespace corvale::homeassistant {

class ServiceError : public Error {
 public:
  using Error::Error;
  std::string_view kind() const noexcept override { return "ha_service_error"; }
};

class Service {
 public:
  Service(std::unique_ptr<ha_broker::EmbeddedBroker> broker, std::unique_ptr<Bridge> bridge);
  ~Service();
  Service(const Service&) = delete;
  Service& operator=(const Service&) = delete;

  // Stops the bridge, then (always) the embedded broker. Never throws; safe twice.
  void stop();
  ha_broker::EmbeddedBroker* broker() { return broker_.get(); }
  // Null once stopped.
  const Bridge* bridge() const { return bridge_.get(); }

 private:
  std::unique_ptr<ha_broker::EmbeddedBroker> broker_;
  std::unique_ptr<Bridge> bridge_;
};

struct ServiceOptions {
  std::string serial;  // the robot reported; empty reports over every robot
  std::string robot_name;
  std::string version;
  std::filesystem::path passwd_path;
  // Where the LAN-address probe points (nothing is sent); the page address comes from it.
  std::string probe_target = std::string(ha_discovery::PROBE_TARGET);
  // Tests set the broker's child program, plugin, bind address and restart pauses here; its
  // port and login come from the settings.
  ha_broker::BrokerOptions broker = {};
  double interval_s = PUBLISH_INTERVAL_S;
};

std::unique_ptr<Service> start_service(config::LiveSettings& settings, storage::RecordStore& store,
                                       const ServiceOptions& options, Clock& clock = system_clock());

}  // namespace corvale::homeassistant
