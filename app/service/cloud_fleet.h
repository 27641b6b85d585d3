// The service's one control fleet on the account's shared cloud session, seen by the
// account gate as a session it can compare and replace. Links built on a replaced session
// are closed first, so none keeps reconnecting with an old password. Safe from any thread.
#pragma once

#include "app/base/clock.h"
#include "app/robot/control_fleet.h"
#include "app/transport/cloud_session.h"
#include "app/web/gates.h"

namespace corvale::cloud_fleet {

using ControlFleet = control::BasicControlFleet<transport::CloudSession>;

class CloudFleet final : public gates::FleetSession {
 public:
  // `client` says where the cloud is (the maker's own by default).
  explicit CloudFleet(Clock& clock = system_clock(), vandrel::ClientOptions client = {});

  std::optional<gates::Login> session_login() const override;
  void close() override { fleet_.close(); }
  void set_session(const std::optional<gates::Login>& login) override;
  control::Links* links() override { return &fleet_; }

  // The links the drive controls, the scheduler and the safety stop use.
  ControlFleet& fleet() { return fleet_; }

 private:
  const vandrel::ClientOptions client_;
  ControlFleet fleet_;
};

}  // namespace corvale::cloud_fleet
