// The second factor: TOTP codes (RFC 6238 over RFC 4226), the enrolment address an
// authenticator app reads, and the single-use recovery codes.
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <array>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <optional>

#include "app/base/errors.h"
#include "app/web/auth.h"
#include "app/web/web.h"

namespace corvale::auth {

namespace {

// A character's place in this text is its five-bit value: "A" is 0, "2" is 26 and "7" is 31.
// Encoding indexes it and decoding searches it, so its order must not change.
constexpr std::string_view BASE32 = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";
// 160 bits divide evenly into 32 characters of five bits, so a new secret needs no padding.
constexpr std::size_t SECRET_BYTES = 20;

// Bits gather at the low end of `buffer`, and `bits` counts those not yet written. Older bits are
// shifted off the top harmlessly, since the mask picks five at a time.
std::string base32_encode(std::string_view bytes) {
  std::string text;
  std::uint32_t buffer = 0;
  int bits = 0;
  for (unsigned char byte : bytes) {
    buffer = (buffer << 8) | byte;
    bits += 8;
    while (bits >= 5) {
      text.push_back(BASE32[(buffer >> (bits - 5)) & 0x1f]);
      bits -= 5;
    }
  }
  // Leftover bits are filled with zeros on the right: the single byte 0xff gives 31 and then
  // 11100, which is 28, so the text is "74".
  if (bits > 0) text.push_back(BASE32[(buffer << (5 - bits)) & 0x1f]);
  return text;
}

// Upper-cased, "=" padding ignored; absent for any other character.
std::optional<std::string> base32_decode(std::string_view text) {
  std::string bytes;
  std::uint32_t buffer = 0;
  int bits = 0;
  for (char raw : text) {
    if (raw == '=') continue;
    const auto at = BASE32.find(static_cast<char>(std::toupper(static_cast<unsigned char>(raw))));
    if (at == std::string_view::npos) return std::nullopt;
    buffer = (buffer << 5) | static_cast<std::uint32_t>(at);
    bits += 5;
    if (bits >= 8) {
      bytes.push_back(static_cast<char>((buffer >> (bits - 8)) & 0xff));
      bits -= 8;
    }
  }
  // Fewer than eight leftover bits are dropped, so "74" decodes to the one byte 0xff. An empty
  // text gives an empty key, not an absent one.
  return bytes;
}

// The counter is hashed as eight bytes, highest first, whatever the machine's own byte order.
std::string hotp(std::string_view key, std::uint64_t counter, int digits) {
  unsigned char message[8];
  for (int i = 7; i >= 0; --i) {
    message[i] = static_cast<unsigned char>(counter & 0xff);
    counter >>= 8;
  }
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (HMAC(EVP_sha1(), key.data(), static_cast<int>(key.size()), message, sizeof message, mac, &length) == nullptr) {
    throw Error("the one-time code could not be computed");
  }
  // The last four bits of the 20-byte SHA-1 result choose a start from 0 to 15, so the four bytes
  // read end at index 18 at the latest.
  const int offset = mac[length - 1] & 0x0f;
  const std::uint32_t number = (static_cast<std::uint32_t>(mac[offset] & 0x7f) << 24) |
                               (static_cast<std::uint32_t>(mac[offset + 1]) << 16) |
                               (static_cast<std::uint32_t>(mac[offset + 2]) << 8) | mac[offset + 3];
  std::uint64_t modulus = 1;
  for (int i = 0; i < digits; ++i) modulus *= 10;
  std::string code = std::to_string(number % modulus);
  // Leading zeros lost by to_string are put back: 1234 with six digits becomes "001234".
  return std::string(static_cast<std::size_t>(digits) - std::min(code.size(), static_cast<std::size_t>(digits)), '0') +
         code;
}

}  // namespace

std::string new_totp_secret() { return base32_encode(random_bytes(SECRET_BYTES)); }

std::string totp_at(std::string_view secret, double when, int step, int digits) {
  const auto key = base32_decode(secret);
  if (!key || step <= 0 || digits <= 0 || digits > 9) return "";
  // Times within one step share a counter: with a step of 30, both 30 and 59.9 give 1, and 60
  // gives 2.
  const auto counter = static_cast<std::uint64_t>(std::floor(std::floor(when) / step));
  return hotp(*key, counter, digits);
}

bool check_totp(std::string_view secret, std::string_view code, std::optional<double> now, int drift, Clock& clock) {
  if (secret.empty() || code.empty()) return false;
  // Spaces and dashes are dropped, so "123 456" is read as "123456".
  std::string digits;
  for (char c : code) {
    if (std::isdigit(static_cast<unsigned char>(c))) digits.push_back(c);
  }
  if (digits.size() != static_cast<std::size_t>(TOTP_DIGITS)) return false;
  const double at = now.value_or(clock.wall());
  bool matched = false;
  // Every candidate is compared, so the time taken does not say which step matched.
  for (int offset = -drift; offset <= drift; ++offset) {
    // With a drift of 1 and a time of 95, the times 65, 95 and 125 are tried, which are counters
    // 2, 3 and 4. An unreadable secret gives "", which cannot equal six digits.
    matched |= equal_in_constant_time(totp_at(secret, at + offset * TOTP_STEP_S), digits);
  }
  return matched;
}

std::string enrolment_uri(std::string_view secret, std::string_view account, std::string_view issuer) {
  const std::string label = std::string(issuer) + ":" + std::string(account.empty() ? "owner" : account);
  // The secret goes in unquoted because the base32 alphabet has nothing to escape. Digits and
  // period come from the constants check_totp() relies on, so the app and the check agree.
  return "otpauth://totp/" + web::url_quote(label) + "?secret=" + std::string(secret) +
         "&issuer=" + web::url_quote(issuer) + "&digits=" + std::to_string(TOTP_DIGITS) +
         "&period=" + std::to_string(TOTP_STEP_S);
}

std::vector<std::string> new_recovery_codes(int count) {
  static constexpr char DIGITS[] = "0123456789abcdef";
  std::vector<std::string> codes;
  for (int i = 0; i < count; ++i) {
    const std::string bytes = random_bytes(6);
    std::string code;
    for (std::size_t b = 0; b < bytes.size(); ++b) {
      // Six bytes make twelve hex digits, with a dash before the third and fifth byte.
      if (b > 0 && b % 2 == 0) code.push_back('-');
      const auto byte = static_cast<unsigned char>(bytes[b]);
      code.push_back(DIGITS[byte >> 4]);
      code.push_back(DIGITS[byte & 0x0f]);
    }
    codes.push_back(code);
  }
  return codes;
}

std::optional<std::vector<std::string>> spend_recovery_code(std::string_view code,
                                                            const std::vector<std::string>& stored) {
  std::string_view trimmed = code;
  while (!trimmed.empty() && std::isspace(static_cast<unsigned char>(trimmed.front()))) trimmed.remove_prefix(1);
  while (!trimmed.empty() && std::isspace(static_cast<unsigned char>(trimmed.back()))) trimmed.remove_suffix(1);
  const std::string typed = web::lower(trimmed);
  if (typed.empty()) return std::nullopt;
  for (std::size_t i = 0; i < stored.size(); ++i) {
    // Each comparison rehashes the typed code under that entry's own salt, so a wrong code can
    // cost one full password hash per stored entry.
    if (!check_password(typed, stored[i])) continue;
    std::vector<std::string> rest = stored;
    rest.erase(rest.begin() + static_cast<std::ptrdiff_t>(i));
    // Spending the last code returns an empty list, which is still a match: callers must test for
    // presence, not for emptiness.
    return rest;
  }
  return std::nullopt;
}

}  // namespace corvale::auth
