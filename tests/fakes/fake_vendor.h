// The vendor's own services on a loopback HTTPS server: the box-certificate issuer (signs the
// box's signing request with the test's CA and answers the chain), the box-address endpoint,
// the usage-report endpoint, the support intake, and the release service (manifests under
// RELEASES, packages and tarballs under DOWNLOADS, whatever a test publishes). Every request is kept; a lever replaces
// any endpoint's answer until restored. Requests without the right bearer token are refused
// as the real endpoints would. Safe from any thread.
#pragma once

#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/base/json.h"
#include "tests/fakes/https_server.h"
#include "tests/fakes/test_ca.h"

namespace corvale::testing {

class FakeVendor {
 public:
  static constexpr const char* TOKEN = "vendor-test-token";
  static constexpr const char* BOX_CERT = "/api/box-cert";
  static constexpr const char* BOX_IP = "/api/box-ip";
  static constexpr const char* TELEMETRY = "/api/telemetry";
  static constexpr const char* SUPPORT = "/api/support";
  static constexpr const char* REFERENCE = "CV-20461";
  static constexpr const char* RELEASES = "/releases/";
  static constexpr const char* DOWNLOADS = "/downloads/";

  // `ca` signs the server's own certificate and the box certificates; it must outlive the fake.
  explicit FakeVendor(const TestCa& ca);
  FakeVendor(const FakeVendor&) = delete;
  FakeVendor& operator=(const FakeVendor&) = delete;

  // base_url() + path.
  std::string url(const std::string& path) const { return server_.base_url() + path; }
  HttpsServer& server() { return server_; }

  // ---- levers ----
  // The endpoint at `path` answers `reply` until restore(path).
  void answer(const std::string& path, HttpReply reply);
  void restore(const std::string& path);
  // How the issuer signs from now on (its end of validity, other names).
  void sign_with(CsrSigning signing);
  // GET `path` answers `reply` (a manifest, a package, a redirect, a failure) from now on.
  void publish(const std::string& path, HttpReply reply);
  // GET `path` answers a redirect to `location`.
  void redirect(const std::string& path, const std::string& location);
  // Requests to `path` wait (after being recorded) until release(path): a slow issuer.
  void hold(const std::string& path);
  void release(const std::string& path);

  // ---- what arrived ----
  // The JSON bodies the endpoint at `path` received, in order (answered or not).
  std::vector<Json> received(const std::string& path) const;

 private:
  HttpReply handle(const std::string& path, const HttpRequest& request);
  HttpReply issue(const Json& body) const;
  void wait_while_held(std::unique_lock<std::mutex>& lock, const std::string& path);

  const TestCa& ca_;
  HttpsServer server_;
  mutable std::mutex mutex_;
  std::condition_variable released_;
  std::set<std::string> held_;
  std::map<std::string, HttpReply> answers_;
  std::map<std::string, std::vector<Json>> received_;
  CsrSigning signing_;
};

}  // namespace corvale::testing
