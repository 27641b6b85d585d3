// The network half of discovery: which subnets this machine sits on and which of their
// hosts have an MQTT port open.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <mutex>
#include <set>
#include <thread>

#include "app/base/errors.h"
#include "app/base/num_text.h"
#include "app/robot/discovery.h"

namespace corvale::discovery {

namespace {

// inet_pton needs a terminated string and a string_view may not have one, hence the copy. It takes
// only four full dotted parts, so "192.168.1" yields nothing. The result is in host byte order,
// which the masks, shifts and counting below rely on.
std::optional<std::uint32_t> parse_address(std::string_view text) {
  std::string copy(text);
  in_addr address{};
  if (inet_pton(AF_INET, copy.c_str(), &address) != 1) return std::nullopt;
  return ntohl(address.s_addr);
}

std::string address_text(std::uint32_t address) {
  in_addr raw{htonl(address)};
  char text[INET_ADDRSTRLEN] = {};
  inet_ntop(AF_INET, &raw, text, sizeof text);
  return text;
}

// Shifting a 32-bit value by 32 is undefined, so prefix 0 gets its own case. Prefix 24 shifts by 8
// and gives 0xFFFFFF00. Callers must have checked that the prefix is 0 to 32.
std::uint32_t prefix_mask(int prefix) { return prefix == 0 ? 0 : ~std::uint32_t{0} << (32 - prefix); }

// Closes the socket on every path.
struct SocketGuard {
  int fd;
  ~SocketGuard() {
    if (fd >= 0) ::close(fd);
  }
};

// The address the system picks for the local end of a route outwards. Connecting a datagram
// socket sends nothing; TEST-NET-1 is never a real destination.
std::optional<std::string> outward_address() {
  SocketGuard socket{::socket(AF_INET, SOCK_DGRAM, 0)};
  if (socket.fd < 0) return std::nullopt;
  sockaddr_in target{};
  target.sin_family = AF_INET;
  target.sin_port = htons(9);
  inet_pton(AF_INET, "192.0.2.1", &target.sin_addr);
  // Connecting makes the system choose a route and bind the local end, which getsockname then
  // reads. With no route out, connect fails and there is no address to offer.
  if (::connect(socket.fd, reinterpret_cast<sockaddr*>(&target), sizeof target) != 0) return std::nullopt;
  sockaddr_in local{};
  socklen_t size = sizeof local;
  if (getsockname(socket.fd, reinterpret_cast<sockaddr*>(&local), &size) != 0) return std::nullopt;
  return address_text(ntohl(local.sin_addr.s_addr));
}

std::vector<std::string> host_name_addresses() {
  char name[256] = {};
  // The last byte is held back and stays zero, so the name is terminated even when the system cuts
  // it short.
  if (gethostname(name, sizeof name - 1) != 0) return {};
  addrinfo hints{};
  // Asking for IPv4 alone is what makes the cast to sockaddr_in below valid. The list can repeat
  // an address, once per socket type; the set in local_ipv4_addresses removes the repeats.
  hints.ai_family = AF_INET;
  addrinfo* found = nullptr;
  if (getaddrinfo(name, nullptr, &hints, &found) != 0) return {};
  std::vector<std::string> addresses;
  for (addrinfo* entry = found; entry; entry = entry->ai_next) {
    auto* address = reinterpret_cast<sockaddr_in*>(entry->ai_addr);
    addresses.push_back(address_text(ntohl(address->sin_addr.s_addr)));
  }
  freeaddrinfo(found);
  return addresses;
}

bool is_loopback(std::uint32_t address) { return (address >> 24) == 127; }

// Container and virtual-machine bridges: the robot is not there, and they add hundreds of
// dead hosts to the scan.
bool is_bridge_or_link_local(std::uint32_t address, std::string_view text) {
  if ((address & 0xFFFF0000u) == 0xA9FE0000u) return true;   // 169.254.0.0/16
  if ((address & 0xFFF00000u) != 0xAC100000u) return false;  // outside 172.16.0.0/12
  for (std::string_view bridge : {"172.17.", "172.18.", "172.19.", "172.20."}) {
    if (text.starts_with(bridge)) return true;
  }
  return false;
}

// A TCP connect to host:port within `timeout` seconds; the connection is closed at once.
bool port_open(const std::string& host, int port, double timeout) {
  // Non-blocking, so that poll sets the time limit rather than the system's own, much longer
  // connect timeout.
  SocketGuard socket{::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0)};
  if (socket.fd < 0) return false;
  sockaddr_in target{};
  target.sin_family = AF_INET;
  target.sin_port = htons(static_cast<std::uint16_t>(port));
  if (inet_pton(AF_INET, host.c_str(), &target.sin_addr) != 1) return false;
  if (::connect(socket.fd, reinterpret_cast<sockaddr*>(&target), sizeof target) == 0) return true;
  // EINPROGRESS means the handshake is under way; another error is already the final answer.
  if (errno != EINPROGRESS) return false;
  pollfd waiting{socket.fd, POLLOUT, 0};
  // Rounded up, so a timeout of 0.0004 seconds waits 1 ms instead of not at all. A result other
  // than 1 is a time-out or a failed poll, and both count as closed.
  if (poll(&waiting, 1, static_cast<int>(std::ceil(timeout * 1000))) != 1) return false;
  int error = 0;
  socklen_t size = sizeof error;
  // A refused connection also makes the socket writable, so only SO_ERROR tells an open port from
  // a closed one.
  return getsockopt(socket.fd, SOL_SOCKET, SO_ERROR, &error, &size) == 0 && error == 0;
}

}  // namespace

Network Network::parse(std::string_view text) {
  std::size_t slash = text.find('/');
  std::optional<std::uint32_t> address = parse_address(text.substr(0, slash));
  // Without a slash the text is one address and becomes a /32; substr(0, npos) above has then
  // taken the whole text.
  std::optional<std::int64_t> prefix = slash == std::string_view::npos
                                           ? std::optional<std::int64_t>(32)
                                           : num_text::parse_integer(text.substr(slash + 1));
  if (!address || !prefix || *prefix < 0 || *prefix > 32) {
    throw ValueError("'" + std::string(text) + "' is not an IPv4 network such as 192.168.1.0/24");
  }
  int bits = static_cast<int>(*prefix);
  return Network{*address & prefix_mask(bits), bits};
}

std::string Network::text() const { return address_text(address) + "/" + std::to_string(prefix); }

std::vector<std::string> Network::hosts() const {
  std::uint64_t size = std::uint64_t{1} << (32 - prefix);
  std::uint64_t first = address;
  std::uint64_t last = first + size - 1;
  // A /24 has 256 addresses and gives 254 hosts, a /30 gives 2. A /31 and a /32 have no addresses
  // to spare and give 2 and 1.
  if (size > 2) {  // network and broadcast addresses are no hosts
    ++first;
    --last;
  }
  std::vector<std::string> hosts;
  for (std::uint64_t host = first; host <= last; ++host)
    hosts.push_back(address_text(static_cast<std::uint32_t>(host)));
  return hosts;
}

std::vector<std::string> local_ipv4_addresses() {
  std::set<std::string> addresses;
  if (std::optional<std::string> outward = outward_address()) addresses.insert(*outward);
  for (const std::string& address : host_name_addresses()) addresses.insert(address);
  std::vector<std::string> sorted;
  for (const std::string& address : addresses) {
    if (!address.starts_with("127.")) sorted.push_back(address);
  }
  return sorted;
}

std::vector<std::string> candidate_subnets(int prefix, const std::vector<std::string>& addresses) {
  // Checked before prefix_mask is reached, where a prefix outside this range would be an undefined
  // shift.
  if (prefix < 0 || prefix > 32) throw ValueError("a network prefix runs from 0 to 32, not " + std::to_string(prefix));
  std::vector<std::string> networks;
  for (const std::string& text : addresses) {
    std::optional<std::uint32_t> address = parse_address(text);
    // Loopback is tested here as well because the caller may pass its own list, which has not been
    // through local_ipv4_addresses. Text that is no address is skipped without an error.
    if (!address || is_loopback(*address) || is_bridge_or_link_local(*address, text)) continue;
    std::string network = Network{*address & prefix_mask(prefix), prefix}.text();
    if (std::find(networks.begin(), networks.end(), network) == networks.end()) networks.push_back(network);
  }
  return networks;
}

std::vector<std::string> candidate_subnets(int prefix) { return candidate_subnets(prefix, local_ipv4_addresses()); }

// Lists every host and port pair first, then lets a pool of threads work through the list by
// index. It blocks until all probes are finished. A bad or oversized network throws before any
// thread starts, so nothing has been probed by then.
ScanResult scan_for_brokers(const std::vector<std::string>& networks, const std::vector<int>& ports, double timeout,
                            const Progress& progress) {
  std::vector<Candidate> targets;
  for (const std::string& text : networks) {
    Network network = Network::parse(text);
    // A wider network would be millions of probes; no home network is that large.
    if (network.prefix < SMALLEST_PREFIX) {
      throw ValueError("'" + text + "' is too large to scan; give a network of /" + std::to_string(SMALLEST_PREFIX) +
                       " or smaller");
    }
    for (const std::string& host : network.hosts()) {
      for (int port : ports) targets.push_back({host, port});
    }
  }
  int total = static_cast<int>(targets.size());
  // One char per target, not vector<bool>: that packs flags into shared bytes, and threads writing
  // neighbouring flags would race.
  std::vector<char> open(targets.size(), 0);
  std::atomic<std::size_t> next{0};
  std::mutex counter_mutex;
  int done = 0;
  auto probe = [&] {
    // Linux allows 15 characters for a thread name; this one has 14.
    pthread_setname_np(pthread_self(), "discovery-scan");
    // The atomic increment hands each index to exactly one worker, so targets need no lock. A
    // worker stops when it draws an index past the end.
    for (std::size_t i = next++; i < targets.size(); i = next++) {
      open[i] = port_open(targets[i].host, targets[i].port, timeout);
      // Taken after the probe, so the slow connects run in parallel. The callback runs under this
      // lock: its calls never overlap and its counts only rise, but a slow callback holds up the
      // other workers, and it runs on a worker thread.
      std::lock_guard lock(counter_mutex);
      if (++done % PROGRESS_EVERY == 0 && progress) progress(done, total);
    }
  };
  {
    // The inner block matters: leaving it destroys the jthreads, which joins them. Only after that
    // may `open` be read without a lock.
    std::vector<std::jthread> workers;
    // With 3 targets at most 3 threads start, and with none no thread starts.
    for (int i = 0; i < std::min(MAX_WORKERS, total); ++i) workers.emplace_back(probe);
  }
  // Reports the end even when the total is no multiple of PROGRESS_EVERY; when it is one, the last
  // report comes twice. An empty scan reports 0 of 0.
  if (progress) progress(total, total);
  ScanResult result;
  result.tried = total;
  // Results follow the target order (network, host, port), whichever probe finished first.
  for (std::size_t i = 0; i < targets.size(); ++i) {
    if (open[i]) result.open.push_back(targets[i]);
  }
  return result;
}

}  // namespace corvale::discovery
