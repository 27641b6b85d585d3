// The robot maker's data API and migration lookup as a loopback HTTPS service, for tests of
// the cloud client: one account whose login checks the RSA-OAEP password against a key pair
// made in the test, token issue and refresh, the robot list, the client-configuration
// document and the per-robot migration lookup. The test can expire or refuse tokens, move
// robots between brokers and replace any route (server().route) to script a fault. Replies
// use the cloud's envelope {"code": 0, "message", "data"}. Safe from any thread.
#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "app/base/json.h"
#include "tests/fakes/https_server.h"
#include "tests/fakes/test_ca.h"
#include "tests/fakes/test_rsa_key.h"

namespace corvale::testing {

struct FakeCloudAccount {
  std::string email = "owner@example.com";  // compared without regard to case, as e-mail is
  std::string password = "correct horse battery";
};

class FakeCloudApi {
 public:
  inline static const std::string CONFIG_PATH = "/sdk/config";
  inline static const std::string LOGIN_PATH = "/auth/login";
  inline static const std::string REFRESH_PATH = "/auth/refresh";
  inline static const std::string DEVICES_PATH = "/devices";
  inline static const std::string MIGRATION_PATH = "/Stage/yarbo/emqx-migration/query";

  // `ca` must outlive the service.
  explicit FakeCloudApi(const TestCa& ca, FakeCloudAccount account = {}, const TestRsaKey& key = TestRsaKey::shared());
  FakeCloudApi(const FakeCloudApi&) = delete;
  FakeCloudApi& operator=(const FakeCloudApi&) = delete;

  HttpsServer& server() { return server_; }
  std::string base_url() const { return server_.base_url(); }
  std::string migration_url() const { return server_.base_url() + MIGRATION_PATH; }
  const FakeCloudAccount& account() const { return account_; }
  const TestRsaKey& key() const { return key_; }

  // The members of the client-configuration document's "data" (the RSA key is always there).
  void set_config(Json data);

  // A robot on the account: its robot-list entry and whether the lookup puts it on the new
  // broker. A second call with the same serial replaces it.
  void add_device(Json entry, bool migrated);
  void set_migrated(const std::string& sn, bool migrated);

  // Every access token issued so far is refused from now on (REST 401, lookup "A0230").
  void expire_access_tokens();
  // While set, tokens a refresh or login issues are refused at once (a cloud that keeps
  // saying the token expired).
  void set_refuse_new_tokens(bool refuse);
  // While set, the lookup reports an expired token with HTTP 401 instead of its "A0230" reply.
  void set_lookup_expiry_as_401(bool as_401);

  std::vector<std::string> valid_access_tokens() const;
  std::string newest_access_token() const;  // empty before the first login
  // Called whenever the valid tokens change, before the reply carrying a new token is sent.
  void on_tokens_changed(std::function<void()> hook);

  // Usernames of the logins that got past decryption, as the client sent them.
  std::vector<std::string> login_usernames() const;

 private:
  HttpReply login(const HttpRequest& request);
  HttpReply refresh(const HttpRequest& request);
  HttpReply devices(const HttpRequest& request);
  HttpReply migration(const HttpRequest& request);
  HttpReply config(const HttpRequest& request);
  Json issue_tokens_locked();
  bool valid_locked(const std::string& token) const;
  void tokens_changed();

  const FakeCloudAccount account_;
  const TestRsaKey& key_;
  HttpsServer server_;
  mutable std::mutex mutex_;
  Json config_ = Json::object();
  Json devices_ = Json::array();
  std::map<std::string, bool> migrated_;
  std::set<std::string> valid_tokens_;
  std::set<std::string> refresh_tokens_;
  std::string newest_token_;
  int issued_ = 0;
  bool refuse_new_tokens_ = false;
  bool lookup_401_ = false;
  std::vector<std::string> login_usernames_;
  std::function<void()> tokens_changed_;
};

}  // namespace corvale::testing
