/*
 * Builds the cloud client's options from two variables read through a Lookup, checking each value
 * before it is stored. from_environment supplies the process's variables, and other callers of
 * from can supply their own.
 */
#include "app/transport/cloud_address.h"

#include <cstdlib>
#include <fstream>

#include "app/base/errors.h"

namespace corvale::cloud_address {

namespace {

// An empty value counts as unset, so blanking a variable restores the default.
std::optional<std::string> non_empty(const Lookup& lookup, std::string_view name) {
  std::optional<std::string> value = lookup(name);
  if (!value || value->empty()) return std::nullopt;
  return value;
}

std::string checked_url(std::string url) {
  std::string_view rest;
  for (std::string_view scheme : {"https://", "http://"}) {
    if (url.starts_with(scheme)) rest = std::string_view(url).substr(scheme.size());
  }
  while (rest.ends_with('/')) {
    rest.remove_suffix(1);
    url.pop_back();
  }
  if (rest.empty() || rest.find_first_of("/?# ") == 0) {
    throw ValueError(std::string(URL_VARIABLE) + " must be an http:// or https:// address with a host, not \"" + url +
                     "\"");
  }
  return url;
}

std::string checked_ca(std::string path) {
  std::ifstream file(path, std::ios::binary);
  // Peeking forces a real read, so an empty file fails here too. The certificate itself is not
  // parsed.
  if (!file || file.peek() == std::ifstream::traits_type::eof()) {
    throw ValueError(std::string(CA_VARIABLE) + " names no readable certificate file: " + path);
  }
  return path;
}

}  // namespace

vandrel::ClientOptions from(const Lookup& lookup) {
  vandrel::ClientOptions options;
  const auto url = non_empty(lookup, URL_VARIABLE);
  const auto ca = non_empty(lookup, CA_VARIABLE);
  if (ca && !url) {
    // Alone it would only swap the trusted roots of the maker's own cloud.
    throw ValueError(std::string(CA_VARIABLE) + " is used only with " + std::string(URL_VARIABLE) +
                     ", the address of the cloud it signs");
  }
  if (url) options.config.api_base_url = checked_url(*url);
  if (ca) options.ca_file = checked_ca(*ca);
  return options;
}

vandrel::ClientOptions from_environment() {
  return from([](std::string_view name) -> std::optional<std::string> {
    const char* value = std::getenv(std::string(name).c_str());
    // getenv gives null for an unset variable, which must not be made into a string.
    if (value == nullptr) return std::nullopt;
    return std::string(value);
  });
}

}  // namespace corvale::cloud_address
