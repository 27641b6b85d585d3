/*
 * Chooses the greeting name by trimming the configured text and asking the system when nothing
 * remains.
 */
#include "app/settings/notify.h"

#include <unistd.h>

namespace corvale::notify {
namespace {

std::string_view trimmed(std::string_view text) {
  constexpr std::string_view kSpace = " \t\r\n\f\v";
  std::size_t first = text.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(kSpace) - first + 1);
}

std::string host_name() {
  // One byte is held back so the zeroed buffer stays terminated even when a long name fills the
  // rest.
  char name[256] = {};
  if (::gethostname(name, sizeof name - 1) != 0 || name[0] == '\0') return "corvale";
  return name;
}

}  // namespace

std::string helo_name(std::string_view configured, std::string_view /*from_addr*/) {
  std::string_view name = trimmed(configured);
  if (!name.empty()) return std::string(name);
  return host_name();
}

}  // namespace corvale::notify
