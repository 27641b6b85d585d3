/*
 * Fills config::Settings for tests in two layers: signed_in_settings() starts from
 * owner_settings() and adds the account, so a change to owner_settings() reaches both.
 */
#include "tests/fakes/owner_settings.h"

#include <utility>

namespace corvale::testing {

config::Settings owner_settings(std::vector<config::Robot> robots) {
  config::Settings settings;
  settings.licence_accepted = true;
  settings.robots = std::move(robots);
  return settings;
}

config::Settings signed_in_settings(std::vector<config::Robot> robots) {
  config::Settings settings = owner_settings(std::move(robots));
  settings.yarbo_email = OWNER_EMAIL;
  settings.yarbo_password = OWNER_PASSWORD;
  return settings;
}

}  // namespace corvale::testing
