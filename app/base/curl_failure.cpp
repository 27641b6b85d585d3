#include "app/base/curl_failure.h"

#include <netdb.h>
#include <sys/socket.h>

#include <cstring>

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

std::string with_os_reason(const std::string& curl_text, long os_error) {
  // libcurl's "Couldn't connect to server" hides whether it was refused or unreachable.
  std::string reason = os_error != 0 ? std::strerror(static_cast<int>(os_error)) : "";
  if (reason.empty() || curl_text.find(reason) != std::string::npos) return curl_text;
  return curl_text + " (" + reason + ")";
}

}  // namespace corvale::curl_failure
