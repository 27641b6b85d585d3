// The name an SMTP client announces in EHLO: the owner's choice, else a name a receiving server
// can believe (this machine's own fully qualified name, or its host name under the sender's
// domain), never a loopback literal.
#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>

#include "app/base/smtp_client.h"

namespace corvale::smtp_client {
namespace {

std::string_view trimmed(std::string_view text) {
  constexpr std::string_view kSpace = " \t\r\n\f\v";
  std::size_t first = text.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(kSpace) - first + 1);
}

std::string lowered(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

bool starts_with(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }
bool ends_with(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

bool loopback_literal(std::string_view name) { return starts_with(name, "127.") || name == "::1"; }

std::string machine_host_name() {
  char name[256] = {};
  if (::gethostname(name, sizeof name - 1) != 0) return "";
  return name;
}

// The canonical name the resolver gives this machine's host name; empty when the lookup fails.
std::string machine_fqdn(const std::string& host) {
  if (host.empty()) return "";
  addrinfo hints{};
  hints.ai_flags = AI_CANONNAME;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (::getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0 || found == nullptr) return "";
  std::string name = found->ai_canonname ? found->ai_canonname : "";
  ::freeaddrinfo(found);
  return name;
}

}  // namespace

std::string helo_name(std::string_view configured, std::string_view from_addr, std::string_view host_name,
                      std::string_view fqdn) {
  if (auto name = trimmed(configured); !name.empty()) return std::string(name);
  const std::string qualified(trimmed(fqdn));
  const std::string folded = lowered(qualified);
  const bool real = folded.find('.') != std::string::npos && !starts_with(folded, "localhost") &&
                    !starts_with(folded, "localdomain") && !starts_with(folded, "ip6-") &&
                    !starts_with(folded, "127.") && !starts_with(folded, "::1") && !ends_with(folded, ".localdomain") &&
                    !ends_with(folded, ".local");
  if (real) return qualified;
  std::string host(trimmed(host_name.substr(0, host_name.find('.'))));
  if (host.empty()) host = "corvale";
  const auto at = from_addr.rfind('@');
  const std::string domain = at == std::string_view::npos ? "" : std::string(trimmed(from_addr.substr(at + 1)));
  if (!domain.empty()) return host + "." + domain;
  if (!qualified.empty() && !loopback_literal(qualified)) return qualified;
  return host;
}

std::string helo_name(std::string_view configured, std::string_view from_addr) {
  if (auto name = trimmed(configured); !name.empty()) return std::string(name);
  const std::string host = machine_host_name();
  return helo_name(configured, from_addr, host, machine_fqdn(host));
}

}  // namespace corvale::smtp_client
