#include "tools/demo/demo_account.h"

#include <algorithm>

#include "app/base/errors.h"
#include "app/settings/config_file.h"
#include "app/store/retention.h"

namespace corvale::demo {

void write_sign_in(const std::filesystem::path& data_dir, const std::string& serial) {
  const std::filesystem::path path = data_dir / "config.json";
  config::Settings settings = config::load(path);
  if (settings.loaded_from_unreadable) {
    throw ValueError("the settings file " + path.string() + " cannot be read; the demo account is not written");
  }
  settings.yarbo_email = std::string(DEMO_EMAIL);
  settings.yarbo_password = std::string(DEMO_PASSWORD);
  const bool known = std::any_of(settings.robots.begin(), settings.robots.end(),
                                 [&serial](const config::Robot& robot) { return robot.serial == serial; });
  if (!known) settings.robots.push_back(config::Robot{.host = "", .serial = serial, .name = "", .enabled = true});
  // A demo yard is no install: it neither reports usage nor asks the vendor for a certificate.
  settings.telemetry = false;
  settings.trusted_https = false;
  // The seeded session has the simulator's fixed date, older than the default windows: the
  // service's first retention sweep would delete it.
  settings.recording_retention_days = 0;
  settings.raw_retention_days = 0;
  settings.retention_policy = retention::POLICY_VERSION;
  std::filesystem::create_directories(data_dir);
  config::save(settings, config::SaveOptions{.path = path});
}

}  // namespace corvale::demo
