// Where this run reaches the robot maker's cloud: the maker's own unless the environment
// names another (a demo or test cloud on this machine) by its API address and the CA
// that signs its servers. Read once at start; nothing of it is ever written to the settings.
// Pure apart from the file check of the CA; bad values fail with ValueError naming the
// variable.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "vandrel/client.h"

namespace corvale::cloud_address {

inline constexpr std::string_view URL_VARIABLE = "CORVALE_CLOUD_URL";
inline constexpr std::string_view CA_VARIABLE = "CORVALE_CLOUD_CA";

// A variable's value, or absent when it is not set.
using Lookup = std::function<std::optional<std::string>(std::string_view)>;

// Neither variable set (or both empty): the default options, the maker's cloud. The URL must
// be an http:// or https:// address with a host (a trailing '/' is dropped); the CA, which
// then replaces the system's roots for the cloud alone, must name a readable file and needs
// the URL beside it.
vandrel::ClientOptions from(const Lookup& lookup);

// from() over the process's environment.
vandrel::ClientOptions from_environment();

}  // namespace corvale::cloud_address
