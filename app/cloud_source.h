// The robot maker's cloud as a recording source for `probe` and `record`: a transport that
// signs in with the owner's account and listens to one robot (or every robot on it). The
// account's password is the owner's real one: it is never logged or shown.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "app/clock.h"
#include "app/transport/transport.h"

namespace corvale::cloud_source {

struct CloudAccount {
  std::string username;
  std::string password;
  std::optional<std::string> serial;  // absent: every robot on the account
};

// A transport that is not started yet; fails with not_built::NotBuilt until the cloud
// transport is part of the build.
std::shared_ptr<transport::Transport> make_cloud_transport(const CloudAccount& account, Clock& clock);

}  // namespace corvale::cloud_source
