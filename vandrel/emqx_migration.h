// The maker's migration lookup: whether a robot has moved to the new broker, asked once per serial
// and remembered until invalidated. No fallback to the legacy broker: a moved robot no longer
// publishes there, so a failed lookup fails the caller (YarboSDKError). Safe from any thread; two
// threads asking for one unknown serial may both send the lookup, and the later answer stays.
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <string_view>

#include "app/base/http_client.h"
#include "app/base/json.h"
#include "vandrel/auth.h"
#include "vandrel/config.h"

namespace vandrel {

// The lookup's code for an expired token, also what a 401 answer is read as.
inline constexpr std::string_view TOKEN_EXPIRED_CODE = "A0230";

class EmqxMigrationClient {
 public:
  // `auth` must outlive the client; its HTTP session carries the lookups.
  EmqxMigrationClient(std::string query_url, AuthManager& auth, double timeout = config::REQUEST_TIMEOUT);
  EmqxMigrationClient(const EmqxMigrationClient&) = delete;
  EmqxMigrationClient& operator=(const EmqxMigrationClient&) = delete;

  // True when the robot is on the new broker. An expired-token answer refreshes the tokens
  // once (their errors propagate) and asks once more.
  bool query(std::string_view sn);
  void invalidate(std::string_view sn);
  // Called on every unexpected broker drop, so a robot that moved meanwhile is found again.
  void invalidate_all();

  const std::string& query_url() const { return query_url_; }

 private:
  corvale::Json lookup(const std::string& sn);

  const std::string query_url_;
  AuthManager& auth_;
  const double timeout_;
  std::mutex mutex_;
  std::map<std::string, bool, std::less<>> migrated_;
};

}  // namespace vandrel
