/*
 * Carries one client's bytes between a non-blocking socket, with or without TLS, and the HTTP
 * library. Reads go through a fixed buffer that fill() loads, and small writes gather in `held_`
 * until flush(). Both directions try the call first and poll in wait_for() only when it would
 * block, so the deadlines are enforced here. Until head_complete() is called, reads are also bound
 * by the head's deadline and size. After release() the socket belongs to the caller.
 */
#include "app/web/connection.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <openssl/err.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace corvale::connection {

namespace {

// Writes held back before they go out: a head and the body of a status or position answer
// fit, while a page or a map's data goes out as the library writes it.
constexpr std::size_t HOLD_BYTES = 16 * 1024;

Connection::Clock::time_point after(double seconds) {
  return Connection::Clock::now() +
         std::chrono::duration_cast<Connection::Clock::duration>(std::chrono::duration<double>(seconds));
}

// What a TLS call that made no progress waits for: POLLIN, POLLOUT, or 0 when it failed.
short tls_wait(SSL* ssl, int result) {
  switch (SSL_get_error(ssl, result)) {
    case SSL_ERROR_WANT_READ:
      return POLLIN;
    case SSL_ERROR_WANT_WRITE:
      return POLLOUT;
    default:
      return 0;
  }
}

}  // namespace

void address_text(const sockaddr* address, socklen_t length, std::string& ip, int& port) {
  // inet_ntop where it says the same as getnameinfo, which costs several times more on every
  // connection; a scoped IPv6 address keeps its "%scope" through getnameinfo.
  char text[INET6_ADDRSTRLEN] = {};
  if (address->sa_family == AF_INET && length >= static_cast<socklen_t>(sizeof(sockaddr_in))) {
    const auto* v4 = reinterpret_cast<const sockaddr_in*>(address);
    if (inet_ntop(AF_INET, &v4->sin_addr, text, sizeof text) != nullptr) {
      ip = text;
      port = ntohs(v4->sin_port);
      return;
    }
  } else if (address->sa_family == AF_INET6 && length >= static_cast<socklen_t>(sizeof(sockaddr_in6))) {
    const auto* v6 = reinterpret_cast<const sockaddr_in6*>(address);
    // Only an address without a scope takes this path, since inet_ntop would drop the scope.
    if (v6->sin6_scope_id == 0 && inet_ntop(AF_INET6, &v6->sin6_addr, text, sizeof text) != nullptr) {
      ip = text;
      port = ntohs(v6->sin6_port);
      return;
    }
  }
  char host[NI_MAXHOST] = {};
  char service[NI_MAXSERV] = {};
  if (getnameinfo(address, length, host, sizeof host, service, sizeof service, NI_NUMERICHOST | NI_NUMERICSERV) != 0) {
    ip.clear();
    port = 0;
    return;
  }
  ip = host;
  port = std::atoi(service);
}

bool nothing_waiting(int fd) {
  char byte = 0;
  // Peeking leaves the byte in place for the real reader.
  const ssize_t n = ::recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
  return n == 0 || (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK));
}

Connection::Connection(int fd, const Limits& limits, std::string peer_ip, int peer_port)
    : fd_(fd),
      limits_(limits),
      head_deadline_(after(limits.head_s)),
      peer_ip_(std::move(peer_ip)),
      peer_port_(peer_port) {
  const int flags = fcntl(fd_, F_GETFL, 0);
  if (flags >= 0 && (flags & O_NONBLOCK) == 0) fcntl(fd_, F_SETFL, flags | O_NONBLOCK);
}

Connection::~Connection() { close_now(); }

void Connection::close_now() {
  // The session is freed before its socket is closed, and both fields are reset, so closing after
  // release() does nothing.
  if (ssl_ != nullptr) SSL_free(ssl_);
  ssl_ = nullptr;
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

bool Connection::handshake(SSL_CTX* context) {
  ssl_ = SSL_new(context);
  if (ssl_ == nullptr || SSL_set_fd(ssl_, fd_) != 1) return false;
  // Partial writes let SSL_write report progress before the whole text has gone, which is what
  // lets send_now() renew its deadline. The other mode allows a retry from a different address.
  SSL_set_mode(ssl_, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
  for (;;) {
    // SSL_get_error also looks at the thread's error queue, so an old entry left there could make
    // a call that merely has to wait look failed.
    ERR_clear_error();
    const int result = SSL_accept(ssl_);
    if (result == 1) return true;
    const short events = tls_wait(ssl_, result);
    if (events == 0 || !wait_for(events, head_deadline_)) return false;
  }
}

int Connection::release() {
  // The order matters: held writes need the session, and close_notify must go out before the
  // sending side is shut.
  flush();
  if (ssl_ != nullptr) {
    ERR_clear_error();
    SSL_shutdown(ssl_);
    SSL_free(ssl_);
    ssl_ = nullptr;
  }
  const int fd = fd_;
  fd_ = -1;
  if (fd >= 0) ::shutdown(fd, SHUT_WR);
  return fd;
}

Connection::Clock::time_point Connection::read_deadline() const {
  const auto each = after(limits_.read_s);
  // With 3 s left for the head and a read limit of 5 s, the read gets 3 s; once the head is in, it
  // gets the full 5 s.
  return head_done_ ? each : std::min(each, head_deadline_);
}

bool Connection::wait_for(short events, Clock::time_point deadline) const {
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return false;
    pollfd entry{fd_, events, 0};
    // One poll lasts at most a minute; a longer wait goes round the loop again with the time
    // recomputed.
    const int ready = ::poll(&entry, 1, static_cast<int>(std::min<long long>(left, 60'000)));
    // A hang-up or error counts as ready, so the caller's next read or write meets the real
    // outcome.
    if (ready > 0) return (entry.revents & (events | POLLHUP | POLLERR)) != 0;
    if (ready < 0 && errno != EINTR) return false;
  }
}

bool Connection::is_readable() const {
  // Bytes already taken off the socket, here or inside the TLS session, are invisible to poll, so
  // they are checked first.
  if (buffer_at_ < buffer_end_) return true;
  if (ssl_ != nullptr && SSL_pending(ssl_) > 0) return true;
  return wait_for(POLLIN, read_deadline());
}

bool Connection::is_writable() const { return wait_for(POLLOUT, after(limits_.write_s)); }

ssize_t Connection::fill() {
  // Set once for the whole call, so wake-ups that bring no data do not extend it.
  const auto deadline = read_deadline();
  for (;;) {
    short events = POLLIN;
    if (ssl_ != nullptr) {
      ERR_clear_error();
      const int n = SSL_read(ssl_, buffer_.data(), static_cast<int>(buffer_.size()));
      if (n > 0) return n;
      // The client ended the session properly, which is the end of the stream and not a failure.
      if (SSL_get_error(ssl_, n) == SSL_ERROR_ZERO_RETURN) return 0;
      events = tls_wait(ssl_, n);
      if (events == 0) return -1;
    } else {
      const ssize_t n = ::recv(fd_, buffer_.data(), buffer_.size(), 0);
      if (n >= 0) return n;
      if (errno == EINTR) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) return -1;
    }
    if (!wait_for(events, deadline)) return -1;
  }
}

ssize_t Connection::read(char* ptr, std::size_t size) {
  // A client waiting for an answer (a 100 Continue) before it sends more must have it first.
  if (!held_.empty() && !flush()) return -1;
  if (buffer_at_ == buffer_end_) {
    // fill() reads before it waits, so without this check a client sending a little at a time
    // could keep a head going past its deadline.
    if (!head_done_ && Clock::now() >= head_deadline_) return -1;
    const ssize_t n = fill();
    if (n <= 0) return n;
    buffer_at_ = 0;
    buffer_end_ = static_cast<std::size_t>(n);
  }
  const std::size_t length = std::min(size, buffer_end_ - buffer_at_);
  if (!head_done_) {
    // Counts the bytes handed to the library, not those received, so body bytes that arrived in
    // the same buffer do not count until they are read.
    head_read_ += length;
    if (head_read_ > limits_.head_bytes) {
      head_overflowed_ = true;
      // From here write() refuses everything until answer_overflow() lifts the hold.
      writes_held_ = true;
      return -1;
    }
  }
  std::memcpy(ptr, buffer_.data() + buffer_at_, length);
  buffer_at_ += length;
  return static_cast<ssize_t>(length);
}

void Connection::answer_overflow(std::string_view answer) {
  writes_held_ = false;
  // Anything the library had written earlier is discarded, so it cannot precede the listener's
  // answer.
  held_.clear();
  (void)write(answer.data(), answer.size());
  flush();
}

ssize_t Connection::write(const char* ptr, std::size_t size) {
  if (writes_held_) return -1;
  if (size == 0) return 0;
  // A 200-byte head and a 3,000-byte body are both held and leave together. With 16,000 bytes
  // held, another 1,000 would pass 16,384, so the held text is sent first and the new text
  // directly after it.
  if (held_.size() + size <= HOLD_BYTES) {
    held_.append(ptr, size);
    return static_cast<ssize_t>(size);
  }
  if (!flush()) return -1;
  const std::size_t sent = send_now(ptr, size);
  // A part sent is reported as its length, and the caller continues from there; only no progress
  // at all is a failure.
  return sent > 0 ? static_cast<ssize_t>(sent) : -1;
}

bool Connection::flush() {
  if (held_.empty()) return true;
  const bool whole = send_now(held_.data(), held_.size()) == held_.size();
  // Cleared even after a failure, so a text that went out in part is never sent again from its
  // start.
  held_.clear();
  return whole;
}

std::size_t Connection::send_now(const char* ptr, std::size_t size) {
  std::size_t sent = 0;
  auto deadline = after(limits_.write_s);
  while (sent < size) {
    short events = POLLOUT;
    if (ssl_ != nullptr) {
      ERR_clear_error();
      // SSL_write takes an int, so a larger size is sent in pieces of at most 1 GiB.
      const int n = SSL_write(ssl_, ptr + sent, static_cast<int>(std::min<std::size_t>(size - sent, 1 << 30)));
      if (n > 0) {
        sent += static_cast<std::size_t>(n);
        // Each bit of progress renews the limit: a slow client that keeps reading is served to the
        // end, while a stalled one is dropped.
        deadline = after(limits_.write_s);
        continue;
      }
      // A TLS write may have to wait for incoming data, so the event to poll for comes from the
      // session.
      events = tls_wait(ssl_, n);
      if (events == 0) break;
    } else {
      // Without MSG_NOSIGNAL, writing to a connection the client has closed would raise SIGPIPE,
      // which by default ends the process.
      const ssize_t n = ::send(fd_, ptr + sent, size - sent, MSG_NOSIGNAL);
      if (n > 0) {
        sent += static_cast<std::size_t>(n);
        deadline = after(limits_.write_s);
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) break;
    }
    if (!wait_for(events, deadline)) break;
  }
  return sent;
}

void Connection::get_remote_ip_and_port(std::string& ip, int& port) const {
  // The address given at the accept spares a system call and still answers after the client has
  // gone; the socket is asked only when none was given.
  if (peer_ip_.empty()) {
    end_text(true, ip, port);
    return;
  }
  ip = peer_ip_;
  port = peer_port_;
}

void Connection::get_local_ip_and_port(std::string& ip, int& port) const { end_text(false, ip, port); }

void Connection::end_text(bool peer, std::string& ip, int& port) const {
  // Large enough for an address of either IP family.
  sockaddr_storage address{};
  socklen_t length = sizeof address;
  auto* raw = reinterpret_cast<sockaddr*>(&address);
  if ((peer ? getpeername(fd_, raw, &length) : getsockname(fd_, raw, &length)) != 0) {
    ip.clear();
    port = 0;
    return;
  }
  address_text(raw, length, ip, port);
}

}  // namespace corvale::connection
