// The network half of the serving helpers: ports, the other-copy probe, addresses.
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <sstream>

#include "app/base/ascii_text.h"
#include "app/base/http_client.h"
#include "app/base/subprocess.h"
#include "app/host/serving.h"

namespace corvale::serving {
namespace {

constexpr double IP_TOOL_TIMEOUT_S = 5.0;
constexpr std::string_view TEST_NET_1 = "192.0.2.1";

// A socket closed however the caller leaves.
class Socket {
 public:
  // A failed socket call leaves fd_ negative; callers test fd() before use, and the destructor
  // then closes nothing.
  explicit Socket(int type) : fd_(::socket(AF_INET, type, 0)) {}
  ~Socket() {
    if (fd_ >= 0) ::close(fd_);
  }
  // A copy would hold the same descriptor, and the second destructor would close it again, perhaps
  // after it had been reused.
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  int fd() const { return fd_; }

 private:
  int fd_;
};

// An empty host means every interface, a dotted address is read directly, and only other names go
// to the resolver, which may block. Of several results the first is used.
std::optional<sockaddr_in> ipv4_address(const std::string& host, int port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  if (host.empty()) {
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    return address;
  }
  if (inet_pton(AF_INET, host.c_str(), &address.sin_addr) == 1) return address;
  addrinfo hints{};
  hints.ai_family = AF_INET;
  addrinfo* found = nullptr;
  if (getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0 || found == nullptr) return std::nullopt;
  // The address is copied out before freeaddrinfo releases the list it lives in. The AF_INET hint
  // is what makes the cast to sockaddr_in valid.
  address.sin_addr = reinterpret_cast<sockaddr_in*>(found->ai_addr)->sin_addr;
  freeaddrinfo(found);
  return address;
}

std::string text_of(const in_addr& address) {
  // INET_ADDRSTRLEN has room for the longest dotted form and its terminator.
  char text[INET_ADDRSTRLEN] = {};
  inet_ntop(AF_INET, &address, text, sizeof text);
  return text;
}

std::vector<std::string> run_ip_tool(bool global_only) {
  std::vector<std::string> args = {"ip", "-4", "-o", "addr", "show"};
  if (global_only) args.insert(args.end(), {"scope", "global"});
  std::vector<std::string> lines;
  try {
    subprocess::Result result = subprocess::run(args, IP_TOOL_TIMEOUT_S);
    // A failing exit gives no lines, the same as a missing tool, so partial output is not used.
    if (!result.ok()) return lines;
    std::istringstream text(result.out);
    for (std::string line; std::getline(text, line);) lines.push_back(line);
  } catch (const std::exception&) {
    // No ip tool (or it hung): the other sources stand.
  }
  return lines;
}

std::vector<std::string> own_host_addresses() {
  std::vector<std::string> addresses;
  char name[256] = {};
  // The last byte stays zero because gethostname need not terminate a name it had to cut.
  if (gethostname(name, sizeof name - 1) != 0) return addresses;
  addrinfo hints{};
  hints.ai_family = AF_INET;
  addrinfo* found = nullptr;
  if (getaddrinfo(name, nullptr, &hints, &found) != 0) return addresses;
  for (addrinfo* entry = found; entry != nullptr; entry = entry->ai_next) {
    std::string text = text_of(reinterpret_cast<sockaddr_in*>(entry->ai_addr)->sin_addr);
    // With no socket type in the hints the resolver can list one address once per type, so repeats
    // are dropped while the order is kept.
    if (std::find(addresses.begin(), addresses.end(), text) == addresses.end()) addresses.push_back(text);
  }
  freeaddrinfo(found);
  return addresses;
}

}  // namespace

// Tries a real bind and gives the port up again when the Socket goes out of scope, so the answer
// holds only for that moment. An unresolvable host or a failed socket also answers false.
bool port_is_free(const std::string& host, int port) {
  std::optional<sockaddr_in> address = ipv4_address(host == "0.0.0.0" ? "" : host, port);
  Socket socket(SOCK_STREAM);
  if (!address || socket.fd() < 0) return false;
  int on = 1;
  setsockopt(socket.fd(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  return ::bind(socket.fd(), reinterpret_cast<const sockaddr*>(&*address), sizeof *address) == 0;
}

bool corvale_already_at(const std::string& host, int port) {
  std::string address = host.empty() || host == "0.0.0.0" ? "127.0.0.1" : host;
  http_client::Options options;
  options.timeout = OTHER_COPY_TIMEOUT_S;
  options.connect_timeout = OTHER_COPY_TIMEOUT_S;
  http_client::Client client(options);
  try {
    http_client::Response response = client.get("http://" + address + ":" + std::to_string(port) + "/api/status");
    // A missing header becomes an empty string, which does not begin with "corvale", so a
    // different server on the port answers false.
    return ascii_text::lower(response.header("Server").value_or("")).starts_with("corvale");
  } catch (const http_client::HttpError&) {
    return false;
  }
}

bool is_lan_interface(std::string_view name) {
  for (std::string_view prefix : NOT_LAN_PREFIXES) {
    // Only the start of the name is compared: "tun0" and "br-1a2b" are refused, while "eth0" and
    // "br0" pass.
    if (name.starts_with(prefix)) return false;
  }
  return true;
}

std::optional<std::string> ip_facing(const std::string& target) {
  std::optional<sockaddr_in> remote = ipv4_address(target, 9);
  Socket socket(SOCK_DGRAM);
  if (!remote || socket.fd() < 0) return std::nullopt;
  if (::connect(socket.fd(), reinterpret_cast<const sockaddr*>(&*remote), sizeof *remote) != 0) return std::nullopt;
  sockaddr_in local{};
  socklen_t length = sizeof local;
  // Connecting a datagram socket makes the kernel choose a route and a local address, which is
  // read back here.
  if (getsockname(socket.fd(), reinterpret_cast<sockaddr*>(&local), &length) != 0) return std::nullopt;
  std::string text = text_of(local.sin_addr);
  if (text.starts_with("127.") || text.starts_with("0.")) return std::nullopt;
  return text;
}

// The values follow the declaration order of AddressSources; the last two have different
// signatures, so swapping them would not compile.
AddressSources machine_addresses() { return AddressSources{ip_facing, run_ip_tool, own_host_addresses}; }

std::vector<std::pair<std::string, std::string>> parse_ip_lines(const std::vector<std::string>& lines) {
  std::vector<std::pair<std::string, std::string>> entries;
  for (const std::string& line : lines) {
    std::istringstream words(line);
    std::vector<std::string> fields;
    for (std::string field; words >> field;) fields.push_back(field);
    if (fields.size() < 4) continue;
    entries.emplace_back(fields[1], fields[3].substr(0, fields[3].find('/')));
  }
  return entries;
}

bool is_tunnel_address(const std::string& address, const AddressSources& sources) {
  if (!sources.ip_lines) return false;
  // Asks for every scope, not just global, so an address of narrower scope is recognised too. The
  // first line with the address decides; an unlisted one is not called a tunnel.
  for (const auto& [interface, listed] : parse_ip_lines(sources.ip_lines(false))) {
    if (listed == address) return !is_lan_interface(interface);
  }
  return false;
}

std::vector<std::string> lan_addresses(const std::optional<std::string>& prefer_target, const AddressSources& sources) {
  std::vector<std::string> list;
  // Every candidate passes through here, so the filter and the removal of repeats hold for all
  // sources. The first source to offer an address fixes its place in the list.
  auto add = [&list](const std::optional<std::string>& address) {
    if (!address || address->empty() || address->starts_with("127.") || address->starts_with("169.254.")) return;
    if (std::find(list.begin(), list.end(), *address) == list.end()) list.push_back(*address);
  };
  if (prefer_target && sources.facing) {
    std::optional<std::string> facing = sources.facing(*prefer_target);
    if (facing && !is_tunnel_address(*facing, sources)) add(facing);
  }
  if (sources.ip_lines) {
    for (const auto& [interface, address] : parse_ip_lines(sources.ip_lines(true))) {
      if (is_lan_interface(interface)) add(address);
    }
  }
  if (sources.host_addresses) {
    for (const std::string& address : sources.host_addresses()) {
      // Each check calls ip_lines again, which with the machine's own sources runs the ip tool
      // once per host address.
      if (!is_tunnel_address(address, sources)) add(address);
    }
  }
  // Reached only with an empty list; the kernel then names the address it would use towards a
  // range outside the local network.
  if (list.empty() && sources.facing) add(sources.facing(std::string(TEST_NET_1)));
  return list;
}

bool is_loopback(std::string_view client_address) {
  // Without a '%' find gives npos and the whole text is kept.
  std::string host(client_address.substr(0, client_address.find('%')));
  if (host.empty()) return false;
  in_addr v4{};
  // The address is in network order, so ntohl is needed before the shift can bring the first octet
  // down.
  if (inet_pton(AF_INET, host.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  in6_addr v6{};
  if (inet_pton(AF_INET6, host.c_str(), &v6) != 1) return false;
  if (IN6_IS_ADDR_LOOPBACK(&v6)) return true;
  if (IN6_IS_ADDR_V4MAPPED(&v6)) return v6.s6_addr[12] == 127;
  return false;
}

}  // namespace corvale::serving
