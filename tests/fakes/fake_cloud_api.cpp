/*
 * Stands in for a cloud account service: it serves a configuration with the public key, signs in
 * with a password encrypted for that key, and answers device and migration lookups for a valid
 * access token. Login and refresh both issue tokens through one helper, and the lookups check
 * theirs against the set it fills. State is shared under mutex_, and methods ending in _locked
 * expect the caller to hold it. A change of tokens is announced through a hook, which runs after
 * the lock is released.
 */
#include "tests/fakes/fake_cloud_api.h"

#include <algorithm>
#include <cctype>
#include <random>

namespace corvale::testing {
namespace {

Json envelope(Json data) { return Json{{"code", 0}, {"message", "success"}, {"data", std::move(data)}}; }

// The 401 is given twice, as the body's code and as the HTTP status.
HttpReply refused(const std::string& message) { return HttpReply::json({{"code", 401}, {"message", message}}, 401); }

std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

// Unique across fakes of one run, so a token of one test's cloud never passes in another.
std::string token_text(const char* kind, int n) {
  // One generator serves every fake in the process, and drawing changes its state, hence the mutex
  // beside it.
  static std::mt19937_64 random{std::random_device{}()};
  static std::mutex mutex;
  std::lock_guard lock(mutex);
  // Sixteen hex digits and the closing null; a draw of 255 is padded to 00000000000000ff.
  char suffix[17];
  std::snprintf(suffix, sizeof suffix, "%016llx", static_cast<unsigned long long>(random()));
  return std::string(kind) + "-" + std::to_string(n) + "-" + suffix;
}

}  // namespace

FakeCloudApi::FakeCloudApi(const TestCa& ca, FakeCloudAccount account, const TestRsaKey& key)
    : account_(std::move(account)), key_(key), server_(&ca, "fake-cloud") {
  server_.route("GET", CONFIG_PATH, [this](const HttpRequest& r) { return config(r); });
  server_.route("POST", LOGIN_PATH, [this](const HttpRequest& r) { return login(r); });
  server_.route("POST", REFRESH_PATH, [this](const HttpRequest& r) { return refresh(r); });
  server_.route("GET", DEVICES_PATH, [this](const HttpRequest& r) { return devices(r); });
  server_.route("GET", MIGRATION_PATH, [this](const HttpRequest& r) { return migration(r); });
}

void FakeCloudApi::set_config(Json data) {
  std::lock_guard lock(mutex_);
  config_ = std::move(data);
}

// Adding a serial again replaces its entry and its migrated flag, so the list holds no duplicates.
// The entry must have an "sn", as at() throws without one; the serial is copied out before the
// entry is moved.
void FakeCloudApi::add_device(Json entry, bool migrated) {
  std::lock_guard lock(mutex_);
  std::string sn = entry.at("sn").get<std::string>();
  auto same = [&](const Json& e) { return e.at("sn") == sn; };
  auto& list = devices_.get_ref<Json::array_t&>();
  list.erase(std::remove_if(list.begin(), list.end(), same), list.end());
  devices_.push_back(std::move(entry));
  migrated_[sn] = migrated;
}

// The serial need not be in the device list, since the migration lookup reads this map alone.
void FakeCloudApi::set_migrated(const std::string& sn, bool migrated) {
  std::lock_guard lock(mutex_);
  migrated_[sn] = migrated;
}

void FakeCloudApi::expire_access_tokens() {
  {
    std::lock_guard lock(mutex_);
    valid_tokens_.clear();
  }
  // Called outside the block above, because tokens_changed() takes mutex_ itself.
  tokens_changed();
}

// Touches only tokens issued from now on; those already valid stay so.
void FakeCloudApi::set_refuse_new_tokens(bool refuse) {
  std::lock_guard lock(mutex_);
  refuse_new_tokens_ = refuse;
}

void FakeCloudApi::set_lookup_expiry_as_401(bool as_401) {
  std::lock_guard lock(mutex_);
  lookup_401_ = as_401;
}

std::vector<std::string> FakeCloudApi::valid_access_tokens() const {
  std::lock_guard lock(mutex_);
  return {valid_tokens_.begin(), valid_tokens_.end()};
}

std::string FakeCloudApi::newest_access_token() const {
  std::lock_guard lock(mutex_);
  return newest_token_;
}

void FakeCloudApi::on_tokens_changed(std::function<void()> hook) {
  std::lock_guard lock(mutex_);
  tokens_changed_ = std::move(hook);
}

std::vector<std::string> FakeCloudApi::login_usernames() const {
  std::lock_guard lock(mutex_);
  return login_usernames_;
}

// The hook is copied under the lock and called without it, so it can call back into this object,
// for instance to read valid_access_tokens().
void FakeCloudApi::tokens_changed() {
  std::function<void()> hook;
  {
    std::lock_guard lock(mutex_);
    hook = tokens_changed_;
  }
  if (hook) hook();
}

bool FakeCloudApi::valid_locked(const std::string& token) const { return valid_tokens_.contains(token); }

Json FakeCloudApi::issue_tokens_locked() {
  ++issued_;
  std::string access = token_text("access", issued_);
  std::string refresh = token_text("refresh", issued_);
  // With refusal on, login and refresh still succeed and return a token, but the lookups then turn
  // it down. newest_token_ names it either way.
  if (!refuse_new_tokens_) valid_tokens_.insert(access);
  refresh_tokens_.insert(refresh);
  newest_token_ = access;
  return Json{{"accessToken", access}, {"refreshToken", refresh}, {"expiresIn", 3600}};
}

HttpReply FakeCloudApi::config(const HttpRequest&) {
  std::lock_guard lock(mutex_);
  Json data = config_;
  // Set last, so a key given through set_config() is overwritten by the one login decrypts with.
  data["rsa_public_key"] = key_.public_pem();
  return HttpReply::json(envelope(std::move(data)));
}

HttpReply FakeCloudApi::login(const HttpRequest& request) {
  Json body = request.json();
  std::string username = body.value("username", "");
  auto password = key_.decrypt_oaep_sha256(body.value("password", ""));
  // A password that cannot be decrypted gets 400 and its username is not recorded; one that
  // decrypts but is wrong is recorded and gets 401.
  if (!password) return HttpReply::json({{"code", 400}, {"message", "password is not encrypted for this key"}}, 400);
  Json tokens;
  {
    std::lock_guard lock(mutex_);
    login_usernames_.push_back(username);
    if (lower(username) != lower(account_.email) || *password != account_.password) {
      return refused("Invalid username or password");
    }
    tokens = issue_tokens_locked();
  }
  // Runs before the reply is returned, so the hook has finished by the time the client learns its
  // new token.
  tokens_changed();
  return HttpReply::json(envelope(std::move(tokens)));
}

HttpReply FakeCloudApi::refresh(const HttpRequest& request) {
  // The request spells the field refresh_token, while the answer that issues it says refreshToken.
  std::string refresh_token = request.json().value("refresh_token", "");
  Json tokens;
  {
    std::lock_guard lock(mutex_);
    if (!refresh_tokens_.contains(refresh_token)) return refused("refresh token expired");
    tokens = issue_tokens_locked();
  }
  tokens_changed();
  return HttpReply::json(envelope(std::move(tokens)));
}

HttpReply FakeCloudApi::devices(const HttpRequest& request) {
  std::lock_guard lock(mutex_);
  if (!valid_locked(request.bearer())) return refused("token expired");
  return HttpReply::json(envelope({{"devices", devices_}}));
}

HttpReply FakeCloudApi::migration(const HttpRequest& request) {
  std::lock_guard lock(mutex_);
  if (!valid_locked(request.bearer())) {
    // An expired token shows in one of two forms: plain text with HTTP 401, or a JSON body with
    // success false and a code, for clients that must recognise both.
    if (lookup_401_) return HttpReply::text("token expired", 401);
    return HttpReply::json({{"success", false}, {"code", "A0230"}, {"message", "token expired"}});
  }
  std::string sn = request.param("sn");
  auto found = migrated_.find(sn);
  // A serial nobody registered counts as not migrated rather than as an error.
  bool migrated = found != migrated_.end() && found->second;
  return HttpReply::json({{"success", true}, {"code", "00000"}, {"data", {{"sn", sn}, {"migrated", migrated}}}});
}

}  // namespace corvale::testing
