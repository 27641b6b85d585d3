/*
 * Small text helpers for HTTP handling: header lookup, splitting a request target into path and
 * query, percent coding, cookies, dates and a plain error page. Parsing works on string_views cut
 * from the caller's text, and a std::string is made only where bytes change or a value is handed
 * out. Lookups answer nullopt when the name is absent, which differs from an empty value.
 */
#include "app/web/web.h"

#include <cctype>
#include <ctime>

namespace corvale::web {

namespace {

bool same_name(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    // The casts matter: std::tolower is undefined for a negative char, which bytes above 127 can
    // be.
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

// When a header is repeated, the first one wins.
std::optional<std::string> Headers::get(std::string_view name) const {
  for (const auto& [key, value] : pairs_) {
    if (same_name(key, name)) return value;
  }
  return std::nullopt;
}

// Without a '?' find() gives npos and the whole target is the path. The result points into
// `target`, which must outlive it.
std::string_view path_of(std::string_view target) { return target.substr(0, target.find('?')); }

std::string_view query_of(std::string_view target) {
  const auto mark = target.find('?');
  return mark == std::string_view::npos ? std::string_view() : target.substr(mark + 1);
}

// "/status//?x=1" becomes "/status". A bare "/" is stripped to nothing, and only a GET gets it
// back as "/".
std::string route_text(std::string_view target, bool for_get) {
  std::string_view path = path_of(target);
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  if (path.empty() && for_get) return "/";
  return std::string(path);
}

std::optional<std::string> query_value(std::string_view query, std::string_view key) {
  while (!query.empty()) {
    const auto amp = query.find('&');
    std::string_view part = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    const auto equals = part.find('=');
    // Decoding comes after the split on '&' and '=', so an encoded %26 stays inside its value. The
    // first match wins: "a=1&a=2" gives "1" for a.
    if (url_unquote(part.substr(0, equals), true) != key) continue;
    return equals == std::string_view::npos ? std::string() : url_unquote(part.substr(equals + 1), true);
  }
  return std::nullopt;
}

std::string url_unquote(std::string_view text, bool plus_is_space) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    // Needs two characters after the '%'. "%41" gives 4 * 16 + 1 = 65, the letter A; "%4" and
    // "%zz" are copied as they stand.
    if (c == '%' && i + 2 < text.size()) {
      const int high = hex_digit(text[i + 1]);
      const int low = hex_digit(text[i + 2]);
      if (high >= 0 && low >= 0) {
        out.push_back(static_cast<char>(high * 16 + low));
        i += 2;
        continue;
      }
    }
    out.push_back(plus_is_space && c == '+' ? ' ' : c);
  }
  return out;
}

// Works byte by byte, so a two-byte UTF-8 letter becomes two escapes: C3 A9 gives "%C3%A9". A
// space becomes "%20" and a slash is escaped too.
std::string url_quote(std::string_view text) {
  static constexpr char DIGITS[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(DIGITS[c >> 4]);
      out.push_back(DIGITS[c & 0x0f]);
    }
  }
  return out;
}

std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::optional<std::string> cookie_value(std::string_view header, std::string_view name) {
  while (!header.empty()) {
    const auto semicolon = header.find(';');
    std::string_view part = trim(header.substr(0, semicolon));
    header = semicolon == std::string_view::npos ? std::string_view() : header.substr(semicolon + 1);
    const auto equals = part.find('=');
    if (equals == std::string_view::npos || trim(part.substr(0, equals)) != name) continue;
    // Only the first '=' separates name from value, so a value may contain more of them; it is not
    // percent-decoded.
    return std::string(trim(part.substr(equals + 1)));
  }
  return std::nullopt;
}

std::string http_date(double epoch_seconds) {
  const auto when = static_cast<std::time_t>(epoch_seconds);
  std::tm parts{};
  // gmtime_r fills the local struct, so concurrent requests do not share a buffer.
  gmtime_r(&when, &parts);
  char text[64];
  std::strftime(text, sizeof text, "%a, %d %b %Y %H:%M:%S GMT", &parts);
  return text;
}

std::string error_page(int status, std::string_view reason) {
  return "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>Error " + std::to_string(status) +
         "</title></head>\n<body><h1>Error " + std::to_string(status) + "</h1>\n<p>" + std::string(reason) +
         ".</p></body></html>\n";
}

}  // namespace corvale::web
