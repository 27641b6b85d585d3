// The service's recorders over the real recorder service: one per robot, whose transport is
// made at every start from the account stored at that moment, so a sign-in takes effect at
// the next start without rebuilding anything. Without an account a start fails with the
// sentence that sends the owner to the settings page, kept as the recorder's error.
#pragma once

#include <functional>
#include <memory>
#include <string_view>

#include "app/base/clock.h"
#include "app/recording/recorder_service.h"
#include "app/recording/recorders.h"
#include "app/settings/config_live.h"
#include "app/store/storage.h"
#include "vandrel/client.h"

namespace corvale::cloud_recorders {

inline constexpr std::string_view NO_ACCOUNT =
    "Corvale needs your Yarbo account to reach the robot. Sign in on the Settings page.";

// A factory that reads the account at each call: TransportError NO_ACCOUNT when the e-mail
// or password is empty, else a new cloud transport for the robot's serial (all robots of the
// account when it has none). `client` says where the cloud is.
recorder_service::TransportFactory transport_factory_for(config::LiveSettings& settings, const config::Robot& robot,
                                                         vandrel::ClientOptions client = {});

// A stopped recorder for `robot`. The settings, store and clock must outlive it.
std::shared_ptr<recorders::Recorder> make_recorder(config::LiveSettings& settings, storage::Storage& storage,
                                                   const config::Robot& robot, Clock& clock,
                                                   vandrel::ClientOptions client = {});

}  // namespace corvale::cloud_recorders
