// The robot maker's whole cloud on loopback: the data API and migration lookup
// (FakeCloudApi, HTTPS) and its two brokers, legacy and new (MosquittoBroker, TLS), all under
// one test CA, with FakeRobots on whichever broker the lookup names for them. The brokers
// take exactly the logins the cloud's valid tokens allow (the legacy broker the token as the
// username, the new one the account e-mail and the token), updated the moment a token is
// issued or expired, so a client that connects with a stale token is refused as it would be.
// Drive it from the test's thread; the fakes inside are safe from any thread.
#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/base/clock.h"
#include "app/base/json.h"
#include "tests/fakes/fake_cloud_api.h"
#include "tests/fakes/fake_robot.h"
#include "tests/fakes/mosquitto_broker.h"
#include "tests/fakes/temp_dir.h"
#include "tests/fakes/test_ca.h"

namespace corvale::testing {

class FakeRobotCloud {
 public:
  // The login the fake robots use on both brokers.
  inline static const std::string ROBOT_USER = "robot";
  inline static const std::string ROBOT_PASSWORD = "robot-secret";

  // `ca_folder` holds the CA and the servers' certificates when given (it must exist and
  // outlive the cloud); by default they go into the cloud's own temporary folder.
  explicit FakeRobotCloud(FakeCloudAccount account = {}, const std::filesystem::path& ca_folder = {});
  ~FakeRobotCloud();
  FakeRobotCloud(const FakeRobotCloud&) = delete;
  FakeRobotCloud& operator=(const FakeRobotCloud&) = delete;

  FakeCloudApi& api() { return *api_; }
  MosquittoBroker& legacy_broker() { return *legacy_; }
  MosquittoBroker& new_broker() { return *new_; }
  const TestCa& ca() const { return ca_; }
  // The PEM file a client trusts for every server here.
  std::string ca_file() const { return ca_.cert_file().string(); }

  // The client-configuration document's members as served: both brokers' TLS ports on
  // 127.0.0.1, the RSA key and the lookup's address.
  Json client_config() const;

  // A robot of the account on the broker the lookup names, connected and listening. The
  // options' serial is replaced by `serial`; the broker fields are filled in. `clock` paces
  // its streams. The robot lives as long as the cloud.
  FakeRobot& add_robot(const std::string& serial, bool migrated, FakeRobotOptions options = {},
                       Clock& clock = system_clock());
  // A robot-list entry as the cloud sends it.
  static Json device_entry(const std::string& serial);

 private:
  void write_accounts();

  TempDir folder_;
  TestCa ca_;
  std::unique_ptr<FakeCloudApi> api_;
  std::mutex accounts_mutex_;
  std::unique_ptr<MosquittoBroker> legacy_;
  std::unique_ptr<MosquittoBroker> new_;
  std::vector<std::unique_ptr<FakeRobot>> robots_;
};

}  // namespace corvale::testing
