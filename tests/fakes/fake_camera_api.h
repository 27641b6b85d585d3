// The maker's camera account API as routes on a test HTTPS server (the fake cloud's, say),
// for tests of the camera token client: sign-in that decrypts the RSA PKCS#1 v1.5 password
// with a key pair made in the test and compares it and the e-mail (any case) with the
// account, session refresh, and the join credentials of a robot's video stream for a valid
// access token. Replies use that API's envelope {"success", "code", "message", "data"}; the
// credentials carry only "token", "key" and "salt", as the API leaves the rest to the
// client. Safe from any thread.
#pragma once

#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "app/base/json.h"
#include "tests/fakes/fake_cloud_api.h"
#include "tests/fakes/https_server.h"
#include "tests/fakes/test_rsa_key.h"

namespace corvale::testing {

class FakeCameraApi {
 public:
  inline static const std::string STAGE = "/prod";
  inline static const std::string USER_ID = "20931";

  // Adds the routes to `server`, which must outlive this object; they go with it.
  FakeCameraApi(HttpsServer& server, std::vector<std::string> serials, FakeCloudAccount account = {},
                const TestRsaKey& key = TestRsaKey::shared());
  ~FakeCameraApi();
  FakeCameraApi(const FakeCameraApi&) = delete;
  FakeCameraApi& operator=(const FakeCameraApi&) = delete;

  // What the client is given as its base: the server's origin and the stage path.
  std::string base_url() const { return server_.base_url() + STAGE; }
  const TestRsaKey& key() const { return key_; }
  // Every access token issued so far is refused from now on (HTTP 401 with a message).
  void expire_access_tokens();

 private:
  HttpReply login(const HttpRequest& request);
  HttpReply refresh(const HttpRequest& request);
  HttpReply agora(const HttpRequest& request);
  Json issue_session_locked();

  HttpsServer& server_;
  const std::vector<std::string> serials_;
  const FakeCloudAccount account_;
  const TestRsaKey& key_;
  std::mutex mutex_;
  std::set<std::string> access_tokens_;
  std::set<std::string> refresh_tokens_;
  int issued_ = 0;
};

}  // namespace corvale::testing
