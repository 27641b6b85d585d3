/*
 * Reduces version text to three numbers and a pre-release flag, so that is_newer() can use
 * Version's own ordering. parse_version() cuts the text at the dots and read_part() reads each
 * piece. Separately, processor names are mapped to Debian's architecture names.
 */
#include "app/base/release_version.h"

#include <sys/utsname.h>

#include "app/base/ascii_text.h"

namespace corvale::release_version {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// One part's number, and whether text follows its digits.
std::pair<long long, bool> read_part(std::string_view part) {
  std::size_t start = 0;
  while (start < part.size() && !is_digit(part[start])) ++start;
  // A part without digits, such as "beta", counts as 0 and does not mark a pre-release.
  if (start == part.size()) return {0, false};
  long long value = 0;
  std::size_t end = start;
  for (; end < part.size() && is_digit(part[end]); ++end) {
    // Saturate: a version part of twenty digits is nonsense, not a reason to overflow.
    value = value > 100000000000000LL ? value : value * 10 + (part[end] - '0');
  }
  // Only the first run of digits counts: "3-beta2" gives 3 and true, and the 2 is ignored.
  return {value, end < part.size()};
}

}  // namespace

Version parse_version(std::optional<std::string_view> text) {
  Version version;
  std::string_view rest = text.value_or("");
  for (std::size_t index = 0; index < version.parts.size(); ++index) {
    if (rest.empty() && index > 0) break;
    std::size_t dot = rest.find('.');
    std::string_view part = rest.substr(0, dot);
    auto [value, trailing] = read_part(part);
    version.parts[index] = value;
    version.pre_release = version.pre_release || trailing;
    if (dot == std::string_view::npos) break;
    rest = rest.substr(dot + 1);
  }
  return version;
}

bool is_newer(std::string_view candidate, std::string_view current) {
  // Missing parts are 0, so "1.2.0" is not newer than "1.2", while "1.2.3" is newer than
  // "1.2.3-beta2".
  return parse_version(candidate) > parse_version(current);
}

std::string deb_arch(std::string_view machine) {
  const std::string name = ascii_text::lower(machine);
  if (name == "x86_64" || name == "amd64") return "amd64";
  if (name == "aarch64" || name == "arm64") return "arm64";
  return name;
}

std::string deb_arch() {
  struct utsname info {};
  // An empty name tells the caller that the architecture is unknown.
  if (::uname(&info) != 0) return "";
  return deb_arch(info.machine);
}

}  // namespace corvale::release_version
