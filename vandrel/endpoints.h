// REST paths of the maker's data API. Every REST URL is the API base URL followed directly
// by the path. Constants only.
#pragma once

#include <string_view>

namespace vandrel::endpoints {

inline constexpr std::string_view AUTH_LOGIN = "/auth/login";
inline constexpr std::string_view AUTH_REFRESH = "/auth/refresh";
inline constexpr std::string_view DEVICES_LIST = "/devices";

}  // namespace vandrel::endpoints
