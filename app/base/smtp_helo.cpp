// The name an SMTP client announces in EHLO: the owner's choice, else a name a receiving server
// can believe (this machine's own fully qualified name, or its host name under the sender's
// domain), never a loopback literal.
#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include "app/base/ascii_text.h"
#include "app/base/smtp_client.h"

namespace corvale::smtp_client {
namespace {

bool loopback_literal(std::string_view name) { return name.starts_with("127.") || name == "::1"; }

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
  if (auto name = ascii_text::trim(configured); !name.empty()) return std::string(name);
  const std::string qualified(ascii_text::trim(fqdn));
  const std::string folded = ascii_text::lower(qualified);
  const bool real = folded.find('.') != std::string::npos && !folded.starts_with("localhost") &&
                    !folded.starts_with("localdomain") && !folded.starts_with("ip6-") && !folded.starts_with("127.") &&
                    !folded.starts_with("::1") && !folded.ends_with(".localdomain") && !folded.ends_with(".local");
  if (real) return qualified;
  std::string host(ascii_text::trim(host_name.substr(0, host_name.find('.'))));
  if (host.empty()) host = "corvale";
  const auto at = from_addr.rfind('@');
  const std::string domain =
      at == std::string_view::npos ? "" : std::string(ascii_text::trim(from_addr.substr(at + 1)));
  if (!domain.empty()) return host + "." + domain;
  if (!qualified.empty() && !loopback_literal(qualified)) return qualified;
  return host;
}

std::string helo_name(std::string_view configured, std::string_view from_addr) {
  if (auto name = ascii_text::trim(configured); !name.empty()) return std::string(name);
  const std::string host = machine_host_name();
  return helo_name(configured, from_addr, host, machine_fqdn(host));
}

}  // namespace corvale::smtp_client
