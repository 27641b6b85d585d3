/*
 * A blocking TCP client over one socket, with control over how a test sends, reads and closes. The
 * constructor does not throw when the connection fails but records the outcome in connected_. Its
 * five-second receive limit bounds each blocking recv that follows, so a silent server ends a read
 * and does not hang the test.
 */
#include "tests/fakes/raw_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "tests/fakes/loopback_port.h"

namespace corvale::testing {

RawClient::RawClient(int port, const char* from, int receive_buffer) {
  fd_ = socket(AF_INET, SOCK_STREAM, 0);
  // Before the connect: the window offered in the handshake follows it.
  if (receive_buffer > 0) setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
  // The port stays 0, so the kernel picks one; only the local address is the caller's choice.
  sockaddr_in source{};
  source.sin_family = AF_INET;
  inet_pton(AF_INET, from, &source.sin_addr);
  ::bind(fd_, reinterpret_cast<sockaddr*>(&source), sizeof source);
  timeval limit{5, 0};
  setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  sockaddr_in address = loopback_address(port);
  connected_ = connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  if (!connected_ && errno == EINTR) {
    // The connection goes on being made: wait for it.
    pollfd entry{fd_, POLLOUT, 0};
    int error = 0;
    socklen_t size = sizeof error;
    connected_ = poll(&entry, 1, 5000) == 1 && getsockopt(fd_, SOL_SOCKET, SO_ERROR, &error, &size) == 0 && error == 0;
  }
}

RawClient::~RawClient() { close(fd_); }

bool RawClient::send_text(std::string_view text) {
  while (!text.empty()) {
    // Without MSG_NOSIGNAL, writing to a connection the server has closed would raise SIGPIPE and
    // could end the test process.
    const ssize_t n = ::send(fd_, text.data(), text.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

void RawClient::half_close() { ::shutdown(fd_, SHUT_WR); }

std::string RawClient::read_all(bool* closed) {
  std::string got;
  char buffer[4096];
  for (;;) {
    const ssize_t n = recv(fd_, buffer, sizeof buffer, 0);
    if (n > 0) {
      got.append(buffer, static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    // Running into the receive limit sets this to false, and the text read so far is still
    // returned.
    if (closed != nullptr) *closed = n == 0 || errno == ECONNRESET;
    return got;
  }
}

std::string RawClient::read_some(std::size_t most) {
  std::string got(most, '\0');
  ssize_t n;
  do {
    n = recv(fd_, got.data(), most, 0);
  } while (n < 0 && errno == EINTR);
  got.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
  return got;
}

std::size_t RawClient::read_at_least(std::size_t bytes) {
  std::size_t got = 0;
  char buffer[4096];
  while (got < bytes) {
    const ssize_t n = recv(fd_, buffer, sizeof buffer, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  return got;
}

void RawClient::reset_on_close() {
  linger now{1, 0};
  // With a linger time of 0, close() in the destructor sends a reset and drops unsent data.
  setsockopt(fd_, SOL_SOCKET, SO_LINGER, &now, sizeof now);
}

bool RawClient::closed_within(int ms) {
  pollfd entry{fd_, POLLIN, 0};
  int ready;
  do {
    ready = poll(&entry, 1, ms);
  } while (ready < 0 && errno == EINTR);
  if (ready <= 0) return false;
  char buffer[4096];
  ssize_t n;
  // Queued bytes come before the end of the stream, so they are read and dropped first;
  // MSG_DONTWAIT keeps a connection that is still open from blocking here.
  while ((n = recv(fd_, buffer, sizeof buffer, MSG_DONTWAIT)) > 0) {
  }
  return n == 0 || (n < 0 && errno == ECONNRESET);
}

// An answer without a line end is returned whole.
std::string status_line(const std::string& answer) { return answer.substr(0, answer.find("\r\n")); }

}  // namespace corvale::testing
