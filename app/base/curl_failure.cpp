#include "app/base/curl_failure.h"

#include <netdb.h>
#include <sys/socket.h>

#include <cstring>
#include <string_view>

#include <curl/curl.h>

namespace corvale::curl_failure {

std::string host_of(const std::string& url) {
  std::string host;
  CURLU* parsed = curl_url();
  char* part = nullptr;
  if (curl_url_set(parsed, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK &&
      curl_url_get(parsed, CURLUPART_HOST, &part, 0) == CURLUE_OK) {
    host = part;
    curl_free(part);
  }
  curl_url_cleanup(parsed);
  return host;
}

std::string resolve_failure(const std::string& url, const std::string& curl_text) {
  std::string host = host_of(url);
  if (host.empty()) return curl_text;
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  int rc = ::getaddrinfo(host.c_str(), nullptr, &hints, &found);
  if (found != nullptr) ::freeaddrinfo(found);
  if (rc == 0) return curl_text;
  return "Could not resolve host " + host + ": " + ::gai_strerror(rc);
}

namespace {

// libcurl's "Failed to connect to h port p after 8 ms: ..." without the " after 8 ms": a
// failure's words must read the same from one attempt to the next, since warnings are said
// once per reason.
std::string without_elapsed_time(const std::string& curl_text) {
  static constexpr std::string_view AFTER = " after ";
  static constexpr std::string_view MS = " ms";
  std::size_t at = curl_text.find(AFTER);
  while (at != std::string::npos) {
    std::size_t digits = at + AFTER.size();
    std::size_t end = digits;
    while (end < curl_text.size() && curl_text[end] >= '0' && curl_text[end] <= '9') ++end;
    if (end > digits && curl_text.compare(end, MS.size(), MS) == 0) {
      return curl_text.substr(0, at) + curl_text.substr(end + MS.size());
    }
    at = curl_text.find(AFTER, at + 1);
  }
  return curl_text;
}

}  // namespace

std::string with_os_reason(const std::string& curl_text, long os_error) {
  std::string text = without_elapsed_time(curl_text);
  // libcurl's "Couldn't connect to server" hides whether it was refused or unreachable.
  std::string reason = os_error != 0 ? std::strerror(static_cast<int>(os_error)) : "";
  if (reason.empty() || text.find(reason) != std::string::npos) return text;
  return text + " (" + reason + ")";
}

}  // namespace corvale::curl_failure
