// What the root-side update trusts, built into the program: the three channel manifests, the
// download service every package must come from, and the package-signing public key. The build
// sets all three (CMake options of the same names as the definitions below, whose defaults are
// placeholders on a reserved example domain and a key whose private half was never kept).
#pragma once

#include <cstddef>
#include <string_view>

namespace pkgrenew {

inline constexpr std::string_view MANIFEST_BASE = CORVALE_MANIFEST_BASE;
inline constexpr std::string_view DOWNLOAD_PREFIX = CORVALE_DOWNLOAD_PREFIX;
// 64 hexadecimal digits: the 32 raw bytes of an Ed25519 public key.
inline constexpr std::string_view PUBLIC_KEY = CORVALE_PACKAGE_PUBLIC_KEY;

inline constexpr double TIMEOUT_S = 30.0;            // the manifest request
inline constexpr double DOWNLOAD_TIMEOUT_S = 600.0;  // the package download
// 400 MiB: several times the largest package ever built, so only a wrong file is refused.
inline constexpr std::size_t MAX_BYTES = 419430400;
inline constexpr double INSTALL_TIMEOUT_S = 900.0;  // apt-get

}  // namespace pkgrenew
