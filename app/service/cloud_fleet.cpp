/*
 * Turns the account gate's plain logins into cloud sessions on the fleet and back again, so the
 * gate compares usernames and passwords without handling a session.
 */
#include "app/service/cloud_fleet.h"

namespace corvale::cloud_fleet {

CloudFleet::CloudFleet(Clock& clock, vandrel::ClientOptions client)
    : client_(std::move(client)), fleet_(transport::factory_for, clock) {}

std::optional<gates::Login> CloudFleet::session_login() const {
  const auto session = fleet_.session();
  if (!session) return std::nullopt;
  return gates::Login{session->username(), session->password()};
}

// An empty login hands the fleet a null session, the case session_login() answers with nothing.
void CloudFleet::set_session(const std::optional<gates::Login>& login) {
  fleet_.set_session(login ? std::make_shared<transport::CloudSession>(login->username, login->password, client_)
                           : nullptr);
}

}  // namespace corvale::cloud_fleet
