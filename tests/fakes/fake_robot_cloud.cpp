/*
 * Assembles the cloud from an HTTPS API and two TLS brokers whose accounts files follow the API's
 * valid tokens. The constructor writes both files, hooks token changes to write_accounts(), starts
 * the brokers, and then gives the API the client configuration naming their hosts and ports.
 * add_robot() registers a device with the API and connects a robot to the broker chosen by
 * `migrated`.
 */
#include "tests/fakes/fake_robot_cloud.h"

#include <fstream>

namespace corvale::testing {
namespace {

// Written beside and renamed over, so the broker never reads half a file.
void write_atomically(const std::filesystem::path& path, const std::string& text) {
  auto temporary = path;
  temporary += ".new";
  {
    // The inner block closes the stream, flushing the text, before the rename puts the file in
    // place.
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out << text;
  }
  std::filesystem::rename(temporary, path);
}

// Left unstarted so the constructor can write the accounts file first. The CA is passed by pointer
// and must stay alive.
std::unique_ptr<MosquittoBroker> tls_broker(const TestCa& ca, const std::filesystem::path& accounts) {
  BrokerOptions options;
  options.tls = true;
  options.ca = &ca;
  options.accounts_file = accounts;
  options.start = false;
  return std::make_unique<MosquittoBroker>(options);
}

}  // namespace

// ca_ can use folder_ here because folder_ is declared, and so built, before it.
FakeRobotCloud::FakeRobotCloud(FakeCloudAccount account, const std::filesystem::path& ca_folder)
    : ca_(ca_folder.empty() ? folder_.path() : ca_folder) {
  api_ = std::make_unique<FakeCloudApi>(ca_, std::move(account));
  legacy_ = tls_broker(ca_, folder_.path() / "legacy-accounts");
  new_ = tls_broker(ca_, folder_.path() / "new-accounts");
  write_accounts();
  api_->on_tokens_changed([this] { write_accounts(); });
  legacy_->start();
  new_->start();
  api_->set_config(client_config());
}

FakeRobotCloud::~FakeRobotCloud() {
  // The robots go first, while the brokers they are connected to still exist.
  robots_.clear();
  // No request may reach the token hook while the brokers and this object go away.
  api_->server().stop();
  api_->on_tokens_changed(nullptr);
}

Json FakeRobotCloud::client_config() const {
  return Json{{"rsa_public_key", api_->key().public_pem()},
              {"mqtt_host", legacy_->host()},
              {"mqtt_port", legacy_->tls_port()},
              {"mqtt_use_tls", true},
              {"new_mqtt_host", new_->host()},
              {"new_mqtt_port", new_->tls_port()},
              {"new_mqtt_use_tls", true},
              {"emqx_migration_query_url", api_->migration_url()}};
}

void FakeRobotCloud::write_accounts() {
  // Tokens are read under the lock too, so overlapping changes can't share a temporary file or
  // leave an older list in place.
  std::lock_guard lock(accounts_mutex_);
  std::string robot = ROBOT_USER + "\t" + ROBOT_PASSWORD + "\n";
  std::string legacy = robot, fresh = robot;
  for (const std::string& token : api_->valid_access_tokens()) {
    legacy += token + "\t\n";
    fresh += api_->account().email + "\t" + token + "\n";
  }
  write_atomically(folder_.path() / "legacy-accounts", legacy);
  write_atomically(folder_.path() / "new-accounts", fresh);
}

Json FakeRobotCloud::device_entry(const std::string& serial) {
  return Json{{"sn", serial}, {"type_id", "yarbo_Y"}, {"name", "Robot " + serial}, {"model", "Y"}, {"online", true}};
}

FakeRobot& FakeRobotCloud::add_robot(const std::string& serial, bool migrated, FakeRobotOptions options, Clock& clock) {
  MosquittoBroker& broker = migrated ? *new_ : *legacy_;
  options.serial = serial;
  options.host = broker.host();
  options.port = broker.tls_port();
  options.tls = mqtt::Tls{ca_file(), "", "", false};
  options.login = mqtt::Login{ROBOT_USER, ROBOT_PASSWORD};
  options.map_as_text = false;  // through the cloud the map arrives as an object
  api_->add_device(device_entry(serial), migrated);
  robots_.push_back(std::make_unique<FakeRobot>(std::move(options), clock));
  robots_.back()->start();
  // The reference survives later additions: a growing vector moves the pointers, not the robots.
  return *robots_.back();
}

}  // namespace corvale::testing
