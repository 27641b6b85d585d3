// The options that pick a telemetry source for `probe` and `record`, and the transport
// they choose: a replay of a capture first, then the robot maker's cloud, else the robot's
// own broker. A missing source or missing cloud account stops the command (CommandError)
// before anything connects. Passwords may come from the environment instead of the command
// line, where other users of the machine could read them; they are never printed or logged.
#pragma once

#include <memory>

#include "app/base/argparse.h"
#include "app/base/clock.h"
#include "app/transport/transport.h"

namespace corvale::cli {

inline constexpr const char* CLOUD_USERNAME_VARIABLE = "CORVALE_CLOUD_USERNAME";
inline constexpr const char* CLOUD_PASSWORD_VARIABLE = "CORVALE_CLOUD_PASSWORD";
inline constexpr const char* MQTT_PASSWORD_VARIABLE = "CORVALE_MQTT_PASSWORD";

// The option group "source".
argparse::Group source_arguments();

struct Context;

// The transport the options choose, not started; the cloud is the one the context names.
std::shared_ptr<transport::Transport> build_transport(const argparse::Args& args, Context& context);

}  // namespace corvale::cli
