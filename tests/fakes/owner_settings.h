// The settings a route test starts from: an owner past the first-run agreement, which every
// route but the agreement's own waits for, with the robots the test names; signed in, the same
// with the robot account the in-process clouds accept. A test adds what it is about.
#pragma once

#include <vector>

#include "app/settings/config.h"

namespace corvale::testing {

inline constexpr const char* OWNER_EMAIL = "owner@example.com";
inline constexpr const char* OWNER_PASSWORD = "secret";

config::Settings owner_settings(std::vector<config::Robot> robots = {});
config::Settings signed_in_settings(std::vector<config::Robot> robots = {});

}  // namespace corvale::testing
