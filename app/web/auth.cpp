/*
 * Hashes and checks passwords, issues expiring session tokens, reads and writes the session
 * cookie, and makes repeated failures wait longer. Sessions and Attempts each keep a table in
 * memory behind their own mutex, so neither survives a restart. Both remove stale entries while
 * adding new ones, with no background thread. Times come from the wall clock, or from the caller
 * in Attempts.
 */
#include "app/web/auth.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "app/base/base64.h"
#include "app/base/errors.h"
#include "app/web/web.h"

namespace corvale::auth {

namespace {

constexpr std::size_t SALT_BYTES = 16;
constexpr std::size_t DIGEST_BYTES = 32;
constexpr std::size_t TOKEN_BYTES = 32;

std::string lower_hex(std::string_view bytes) {
  static constexpr char DIGITS[] = "0123456789abcdef";
  std::string text;
  text.reserve(bytes.size() * 2);
  for (unsigned char byte : bytes) {
    text.push_back(DIGITS[byte >> 4]);
    text.push_back(DIGITS[byte & 0x0f]);
  }
  return text;
}

// Swaps the two base64 characters that have a meaning in URLs and drops the padding. 32 random
// bytes give 44 characters with one "=", so a token has 43.
std::string url_safe_token(std::string_view bytes) {
  std::string text = base64::encode(bytes);
  std::replace(text.begin(), text.end(), '+', '-');
  std::replace(text.begin(), text.end(), '/', '_');
  while (!text.empty() && text.back() == '=') text.pop_back();
  return text;
}

}  // namespace

std::string random_bytes(std::size_t n) {
  std::string bytes(n, '\0');
  if (n > 0 && RAND_bytes(reinterpret_cast<unsigned char*>(bytes.data()), static_cast<int>(n)) != 1) {
    throw Error("the secure random source failed");
  }
  return bytes;
}

// ---- passwords ----

std::string hash_password(std::string_view password, std::optional<std::string_view> salt) {
  // The salt is used as text: its hex characters go into the hash, not the bytes they stand for.
  // That lets check_password() pass back the stored salt unchanged.
  std::string salt_text = salt ? std::string(*salt) : lower_hex(random_bytes(SALT_BYTES));
  unsigned char digest[DIGEST_BYTES];
  if (PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()),
                        reinterpret_cast<const unsigned char*>(salt_text.data()), static_cast<int>(salt_text.size()),
                        ITERATIONS, EVP_sha256(), DIGEST_BYTES, digest) != 1) {
    throw Error("the password could not be hashed");
  }
  // With a generated salt the result is 32 hex digits, "$" and 64 hex digits, 97 characters in
  // all. Changing the iterations or the digest makes existing stored hashes stop matching.
  return salt_text + "$" + lower_hex({reinterpret_cast<const char*>(digest), DIGEST_BYTES});
}

// The time taken may reveal a difference in length, but not where the contents differ.
bool equal_in_constant_time(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

bool check_password(std::string_view password, std::string_view stored) {
  const auto dollar = stored.find('$');
  if (stored.empty() || dollar == std::string_view::npos) return false;
  // Hashes again with the salt before the first "$" and compares the whole text, so the stored
  // digest needs no separate parsing.
  return equal_in_constant_time(hash_password(password, stored.substr(0, dollar)), stored);
}

// ---- sessions ----

Sessions::Sessions(Clock& clock, double hours) : clock_(clock), hours_(hours) {}

std::string Sessions::issue() {
  std::string token = url_safe_token(random_bytes(TOKEN_BYTES));
  const double now = clock_.wall();
  std::lock_guard lock(mutex_);
  // Expired sessions are swept here, so tokens that are never presented again do not pile up.
  prune_locked(now);
  // The expiry is fixed at issue and valid() does not extend it. With hours_ at 2, the token lasts
  // 7200 seconds however much it is used.
  expiry_[token] = now + hours_ * 3600.0;
  return token;
}

bool Sessions::valid(std::string_view token) {
  if (token.empty()) return false;
  const double now = clock_.wall();
  std::lock_guard lock(mutex_);
  auto found = expiry_.find(token);
  if (found == expiry_.end()) return false;
  // A token is still good at the exact second of its expiry; prune_locked() and count() draw the
  // line at the same place.
  if (found->second < now) {
    expiry_.erase(found);
    return false;
  }
  return true;
}

void Sessions::revoke(std::string_view token) {
  if (token.empty()) return;
  std::lock_guard lock(mutex_);
  auto found = expiry_.find(token);
  if (found != expiry_.end()) expiry_.erase(found);
}

void Sessions::revoke_all() {
  std::lock_guard lock(mutex_);
  expiry_.clear();
}

// Counts the live sessions without erasing the expired ones, so it can be lower than size().
std::size_t Sessions::count() {
  const double now = clock_.wall();
  std::lock_guard lock(mutex_);
  return static_cast<std::size_t>(
      std::count_if(expiry_.begin(), expiry_.end(), [now](const auto& entry) { return entry.second >= now; }));
}

std::size_t Sessions::size() {
  std::lock_guard lock(mutex_);
  return expiry_.size();
}

// The caller must hold mutex_.
void Sessions::prune_locked(double now) {
  std::erase_if(expiry_, [now](const auto& entry) { return entry.second < now; });
}

// ---- cookie ----

std::optional<std::string> token_from_cookie(std::string_view header) {
  while (!header.empty()) {
    const auto semicolon = header.find(';');
    std::string_view part = web::trim(header.substr(0, semicolon));
    // Moves past this part before any continue below, so the loop always advances. Without a
    // semicolon the rest was the last part and the header becomes empty.
    header = semicolon == std::string_view::npos ? std::string_view() : header.substr(semicolon + 1);
    const auto equals = part.find('=');
    if (equals == std::string_view::npos) continue;
    if (web::trim(part.substr(0, equals)) != COOKIE) continue;
    std::string_view value = web::trim(part.substr(equals + 1));
    // The first cookie with the name decides: if it is empty, a later one of the same name is not
    // looked at.
    if (value.empty()) return std::nullopt;
    return std::string(value);
  }
  return std::nullopt;
}

std::string cookie_header(std::string_view token, bool secure) {
  std::string text = std::string(COOKIE) + "=" + std::string(token) + "; Path=/; HttpOnly; SameSite=Strict; Max-Age=" +
                     std::to_string(static_cast<long long>(SESSION_HOURS * 3600.0));
  if (secure) text += "; Secure";
  return text;
}

// Carries the same name and path as cookie_header(), because a browser replaces a cookie only when
// those match. A Max-Age of 0 expires it at once.
std::string clearing_cookie() { return std::string(COOKIE) + "=; Path=/; HttpOnly; SameSite=Strict; Max-Age=0"; }

// ---- attempts ----

Attempts::Attempts(Clock& clock) : clock_(clock) {}

double Attempts::wait_of(const Entry& entry) {
  if (entry.failures < ATTEMPTS_ALLOWED) return 0.0;
  // The failure that reaches ATTEMPTS_ALLOWED brings the base wait, and each further one doubles
  // it: three more make it eight times the base, up to the longest wait.
  return std::min(ATTEMPT_LONGEST_WAIT_S, ATTEMPT_BASE_WAIT_S * std::pow(2.0, entry.failures - ATTEMPTS_ALLOWED));
}

double Attempts::wait_for(std::string_view who, std::optional<double> now) {
  Entry entry;
  {
    std::lock_guard lock(mutex_);
    auto found = table_.find(who);
    if (found == table_.end()) return 0.0;
    entry = found->second;
  }
  const double at = now.value_or(clock_.wall());
  // With the last failure at 100 and a wait of 30, asking at 110 gives 20 and asking at 140 gives
  // 0.
  return std::max(0.0, entry.last + wait_of(entry) - at);
}

void Attempts::failed(std::string_view who, std::optional<double> now) {
  const double at = now.value_or(clock_.wall());
  std::lock_guard lock(mutex_);
  // Done before the lookup, since erasing could invalidate the iterator found. An entry that has
  // gone stale is dropped first, and its count starts again from one.
  prune_locked(at);
  auto found = table_.find(who);
  if (found == table_.end()) found = table_.emplace(std::string(who), Entry{}).first;
  found->second.failures += 1;
  found->second.last = at;
}

void Attempts::passed(std::string_view who) {
  std::lock_guard lock(mutex_);
  auto found = table_.find(who);
  if (found != table_.end()) table_.erase(found);
}

std::size_t Attempts::size() {
  std::lock_guard lock(mutex_);
  return table_.size();
}

// The caller must hold mutex_. A time earlier than the last sweep also sweeps, so a clock set back
// does not hold up the cleaning.
void Attempts::prune_locked(double now) {
  // A sweep at most once a minute keeps a burst of failures from rescanning the table each time.
  if (now - last_prune_ < 60.0 && now >= last_prune_) return;
  last_prune_ = now;
  // Entries stay for KEEP_AFTER_WAIT_S beyond their wait, so a failure soon after the wait ends
  // continues the doubling.
  std::erase_if(
      table_, [now](const auto& entry) { return entry.second.last + wait_of(entry.second) + KEEP_AFTER_WAIT_S < now; });
}

}  // namespace corvale::auth
