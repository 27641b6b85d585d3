// The version of this build, the project's version in CMakeLists.txt: printed by --version,
// compared with the settings' last_version when the service starts, shown in page footers and
// sent with release checks, usage reports and backups.
#pragma once

#include <string_view>

#include "corvale_version.h"

namespace corvale {

inline constexpr std::string_view VERSION = CORVALE_VERSION_TEXT;

}  // namespace corvale
