// The version of this build: compared with the settings' last_version when the service
// starts, shown in page footers and sent with release checks, usage reports and backups.
#pragma once

#include <string_view>

namespace corvale {

inline constexpr std::string_view VERSION = "1.0.12";

}  // namespace corvale
