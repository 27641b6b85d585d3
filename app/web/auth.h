// The building blocks of the service's two locks (the drive-pad password and the optional site
// login): password hashes, session tokens in one cookie, authenticator codes with single-use
// recovery codes, and a per-address throttle of failed attempts. Free functions are pure apart from
// the secure random source; Sessions and Attempts lock themselves and are safe from any thread.
// Nothing here logs or keeps a password, code or token in clear.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/base/clock.h"

namespace corvale::auth {

inline constexpr int ITERATIONS = 240000;
inline constexpr double SESSION_HOURS = 12.0;
inline constexpr std::string_view COOKIE = "corvale_control";
inline constexpr int TOTP_STEP_S = 30;
inline constexpr int TOTP_DIGITS = 6;
inline constexpr int TOTP_DRIFT_STEPS = 1;
inline constexpr int RECOVERY_CODES = 10;
inline constexpr int ATTEMPTS_ALLOWED = 5;
inline constexpr double ATTEMPT_BASE_WAIT_S = 2.0;
inline constexpr double ATTEMPT_LONGEST_WAIT_S = 300.0;

// `n` bytes from the operating system's secure random source (OpenSSL's generator).
std::string random_bytes(std::size_t n);

// ---- passwords ----

// "{salt}${digest}": 32 lower-case hex digits of salt, then 64 of PBKDF2-HMAC-SHA256 of the
// password under the salt text, ITERATIONS rounds. A fresh random salt when none is given.
std::string hash_password(std::string_view password, std::optional<std::string_view> salt = std::nullopt);
// The password rehashed with the stored salt, compared whole in constant time. A stored
// value that is empty or has no "$" matches nothing.
bool check_password(std::string_view password, std::string_view stored);
// Equality that takes the same time wherever the texts differ (not their lengths).
bool equal_in_constant_time(std::string_view a, std::string_view b);

// ---- sessions and the cookie ----

// Tokens (32 random bytes, URL-safe base64 without padding) with their expiry, in memory
// only. Expired tokens are dropped when presented and by every issue(), so the table holds at
// most the sessions of the last `hours`.
class Sessions {
 public:
  explicit Sessions(Clock& clock = system_clock(), double hours = SESSION_HOURS);
  Sessions(const Sessions&) = delete;
  Sessions& operator=(const Sessions&) = delete;

  std::string issue();
  bool valid(std::string_view token);
  void revoke(std::string_view token);
  // When a password changes or drive control is switched off.
  void revoke_all();
  // Sessions whose expiry is now or later.
  std::size_t count();
  // Entries held, expired ones not yet dropped included (tests).
  std::size_t size();

 private:
  void prune_locked(double now);

  Clock& clock_;
  const double hours_;
  std::mutex mutex_;
  std::map<std::string, double, std::less<>> expiry_;
};

// The value of the first "corvale_control" part of a Cookie header, or absent (also when
// that value is empty).
std::optional<std::string> token_from_cookie(std::string_view header);
// The Set-Cookie value carrying `token` for SESSION_HOURS; "; Secure" appended when asked.
std::string cookie_header(std::string_view token, bool secure = false);
// The Set-Cookie value that removes the session cookie.
std::string clearing_cookie();

// ---- second factor ----

// 20 random bytes in upper-case base32 without padding: 32 characters.
std::string new_totp_secret();
// The authenticator (TOTP, RFC 6238) code of the step holding `when` (epoch seconds). A
// secret that is not base32 gives a code no one can type ("").
std::string totp_at(std::string_view secret, double when, int step = TOTP_STEP_S, int digits = TOTP_DIGITS);
// The code's digits only, exactly six of them, against the steps `drift` either side of now,
// every candidate compared in constant time.
bool check_totp(std::string_view secret, std::string_view code, std::optional<double> now = std::nullopt,
                int drift = TOTP_DRIFT_STEPS, Clock& clock = system_clock());
// otpauth://totp/{issuer}:{account}?secret=...&issuer=...&digits=6&period=30, the label and
// issuer percent-encoded with every reserved character; the account "owner" when empty.
std::string enrolment_uri(std::string_view secret, std::string_view account, std::string_view issuer = "Corvale");

// `count` codes of the form hhhh-hhhh-hhhh.
std::vector<std::string> new_recovery_codes(int count = RECOVERY_CODES);
// The stored hashes without the first one the code (trimmed, lower-cased) matches, or absent
// when it matches none. The caller saves the shorter list, so each code works once.
std::optional<std::vector<std::string>> spend_recovery_code(std::string_view code,
                                                            const std::vector<std::string>& stored);

// ---- throttling ----

// Failures per client address with a widening wait: none below ATTEMPTS_ALLOWED, then
// 2 s doubling per further failure up to 300 s, counted from the last failure. An address is
// forgotten on success, and entries whose wait ran out an hour ago are pruned, so addresses
// that tried once and went away do not pile up; a pruned address starts afresh.
class Attempts {
 public:
  explicit Attempts(Clock& clock = system_clock());
  Attempts(const Attempts&) = delete;
  Attempts& operator=(const Attempts&) = delete;

  double wait_for(std::string_view who, std::optional<double> now = std::nullopt);
  void failed(std::string_view who, std::optional<double> now = std::nullopt);
  void passed(std::string_view who);
  // Addresses held (tests).
  std::size_t size();

  // How long after its wait ran out an entry is kept.
  static constexpr double KEEP_AFTER_WAIT_S = 3600.0;

 private:
  struct Entry {
    int failures = 0;
    double last = 0;
  };
  static double wait_of(const Entry& entry);
  void prune_locked(double now);

  Clock& clock_;
  std::mutex mutex_;
  std::map<std::string, Entry, std::less<>> table_;
  double last_prune_ = 0;
};

}  // namespace corvale::auth
