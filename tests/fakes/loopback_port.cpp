#include "tests/fakes/loopback_port.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <random>
#include <stdexcept>

namespace corvale::testing {
namespace {

constexpr int LOWEST_PICK = 15000;
constexpr int PICK_ATTEMPTS = 200;

// Binds a socket to the port (0: one the kernel picks) and gives it back; the bound port, or
// 0 when it was taken. No address reuse: a port a closed connection still waits on is skipped.
int bound_port(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) throw std::runtime_error("no socket for a loopback port");
  sockaddr_in address = loopback_address(port);
  int found = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
    socklen_t size = sizeof address;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) == 0) found = ntohs(address.sin_port);
  }
  ::close(fd);
  return found;
}

// The first port of the kernel's range for outgoing connections; Linux's usual one when it
// cannot be read.
int first_outgoing_port() {
  std::ifstream file("/proc/sys/net/ipv4/ip_local_port_range");
  int low = 0;
  int high = 0;
  if (file >> low >> high && 0 < low && low <= high && high < 65536) return low;
  return 32768;
}

}  // namespace

sockaddr_in loopback_address(int port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

int free_loopback_port() {
  const int below = first_outgoing_port();
  if (below > LOWEST_PICK + PICK_ATTEMPTS) {
    thread_local std::mt19937 random{std::random_device{}()};
    std::uniform_int_distribution<int> pick(LOWEST_PICK, below - 1);
    for (int attempt = 0; attempt < PICK_ATTEMPTS; ++attempt) {
      if (const int port = bound_port(pick(random))) return port;
    }
  }
  // A machine whose outgoing range leaves no room below it: any free port.
  if (const int port = bound_port(0)) return port;
  throw std::runtime_error("no free loopback port");
}

}  // namespace corvale::testing
