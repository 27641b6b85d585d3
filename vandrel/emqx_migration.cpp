/*
 * Answers from a map of known serials and sends an HTTP lookup when the serial is not in it.
 * query() refreshes the tokens and repeats the lookup once if the reply says they expired, and
 * stores the answer only after a successful reply, so a failure is asked again next time. The
 * mutex guards the map alone and is not held during network calls.
 */
#include "vandrel/emqx_migration.h"

#include "vandrel/exceptions.h"
#include "vandrel/json_values.h"

namespace vandrel {
namespace {

namespace http = corvale::http_client;

// Strict on purpose of the type: a reply with "success": 1 or "true" counts as failed, and so does
// one without the member.
bool succeeded(const Json& reply) {
  return reply.is_object() && reply.contains("success") && reply["success"].is_boolean() &&
         reply["success"].get<bool>();
}

bool token_expired(const Json& reply) {
  if (!reply.is_object()) return false;
  auto code = reply.find("code");
  return code != reply.end() && code->is_string() && code->get_ref<const std::string&>() == TOKEN_EXPIRED_CODE;
}

// A successful reply whose data is not an object reads as not migrated. Truthiness decides the
// rest, so 1 counts as true.
bool migrated_of(const Json& reply) {
  Json data = corvale::member_or_null(reply, "data");
  return data.is_object() && truthy(corvale::member_or_null(data, "migrated"));
}

}  // namespace

EmqxMigrationClient::EmqxMigrationClient(std::string query_url, AuthManager& auth, double timeout)
    : query_url_(std::move(query_url)), auth_(auth), timeout_(timeout) {}

bool EmqxMigrationClient::query(std::string_view sn) {
  if (sn.empty()) throw YarboSDKError("emqx-migration query requires a non-empty sn");
  {
    // The inner scope releases the lock before the lookup, so a slow request does not hold up
    // callers whose serial is already known.
    std::lock_guard lock(mutex_);
    auto found = migrated_.find(sn);
    if (found != migrated_.end()) return found->second;
  }
  std::string serial(sn);
  Json reply = lookup(serial);
  if (!succeeded(reply) && token_expired(reply)) {
    auth_.refresh();
    reply = lookup(serial);
  }
  // A second expired-token reply lands here too; there is no further retry.
  if (!succeeded(reply)) {
    throw YarboSDKError("emqx-migration query rejected for sn=" + serial +
                        ": code=" + plain_text(corvale::member_or_null(reply, "code")) + " msg=" + plain_text(corvale::member_or_null(reply, "message")));
  }
  bool migrated = migrated_of(reply);
  std::lock_guard lock(mutex_);
  migrated_[serial] = migrated;
  return migrated;
}

void EmqxMigrationClient::invalidate(std::string_view sn) {
  std::lock_guard lock(mutex_);
  auto found = migrated_.find(sn);
  if (found != migrated_.end()) migrated_.erase(found);
}

void EmqxMigrationClient::invalidate_all() {
  std::lock_guard lock(mutex_);
  migrated_.clear();
}

Json EmqxMigrationClient::lookup(const std::string& sn) {
  http::Request request;
  request.url = query_url_;
  request.query = {{"sn", sn}};
  // The token is read on each call, which is how the repeated lookup picks up the refreshed one.
  request.headers = {{"Authorization", "Bearer " + auth_.token().value_or("")}};
  request.timeout = timeout_;
  http::Response response;
  try {
    response = auth_.http().send(request);
  } catch (const http::HttpError& e) {
    throw YarboSDKError("emqx-migration query failed for sn=" + sn + ": " + e.what());
  }
  // The service reports an expired token either way; both are handled alike.
  if (response.status == 401) {
    // Shaped like the service's own reply, so that succeeded() and token_expired() in query()
    // handle it without a special case.
    return Json{{"success", false}, {"code", TOKEN_EXPIRED_CODE}, {"message", response.body}};
  }
  if (response.status >= 400) {
    throw YarboSDKError("emqx-migration query for sn=" + sn + " returned HTTP " + std::to_string(response.status));
  }
  try {
    return response.json();
  } catch (const corvale::ValueError&) {
    throw YarboSDKError("emqx-migration query for sn=" + sn + " returned invalid JSON");
  }
}

}  // namespace vandrel
