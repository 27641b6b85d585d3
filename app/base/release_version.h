// The one version comparison of the program, shared by the release checker, the rollback, the
// bridge tidy and the root-side package update: dotted numbers, three parts, a pre-release
// older than the release of the same numbers. Pure functions, safe from any thread.
#pragma once

#include <array>
#include <compare>
#include <optional>
#include <string>
#include <string_view>

namespace corvale::release_version {

struct Version {
  std::array<long long, 3> parts{};  // missing parts are 0
  bool pre_release = false;          // some part had text after its digits ("3-beta2")
  auto operator<=>(const Version& other) const {
    if (auto order = parts <=> other.parts; order != 0) return order;
    // 1.2.3-beta2 comes before 1.2.3.
    return other.pre_release <=> pre_release;
  }
  bool operator==(const Version&) const = default;
};

// The text split on "."; each of the first three parts is the number its first run of digits
// spells (0 without one; anything before it, such as a leading "v", is dropped); text after
// that run marks a pre-release.
Version parse_version(std::optional<std::string_view> text);

// Whether `candidate` is strictly newer than `current`.
bool is_newer(std::string_view candidate, std::string_view current);

// The Debian architecture name of a processor name: x86_64/amd64 → amd64, aarch64/arm64 →
// arm64, any other name in lower case as it is.
std::string deb_arch(std::string_view machine);
// The same for this machine (uname).
std::string deb_arch();

}  // namespace corvale::release_version
