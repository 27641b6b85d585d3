// One accepted connection of the listener as the stream cpp-httplib reads and writes: the
// socket (plain, or a TLS session over it), a deadline for the TLS handshake and the whole
// request head counted from the accept, a limit on the head's size, and a time limit for
// each read and write after that. A head past its size is answered by the listener, not the
// library (head_overflowed()). Writes are held back, up to a small answer's worth, and go out
// together before the next read and at release(), so a head and its short body leave in one
// send. Owns the socket until release(). Used by the one thread serving the connection; not
// thread-safe.
#pragma once

#include <httplib.h>
#include <openssl/ssl.h>

#include <array>
#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

namespace corvale::connection {

// The listener fills these from its options.
struct Limits {
  // From the accept to the end of the request head (and the TLS handshake before it).
  double head_s = 0;
  std::size_t head_bytes = 0;
  // Each read of the body and each write, once the head is in.
  double read_s = 0;
  double write_s = 0;
};

class Connection final : public httplib::Stream {
 public:
  using Clock = std::chrono::steady_clock;

  // Takes the socket; it is made non-blocking. `peer_ip` and `peer_port` are the client's end
  // as the accept gave it.
  Connection(int fd, const Limits& limits, std::string peer_ip = {}, int peer_port = 0);
  ~Connection() override;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // The TLS handshake on `context`, within the head's deadline; false when it failed.
  bool handshake(SSL_CTX* context);
  // The head was read whole: reads from now on have the per-read limit only.
  void head_complete() { head_done_ = true; }
  // The head grew past its size. Reads failed from then on, and so do writes, so the
  // library's own answer to a head it could not read (a 400, or nothing) never goes out.
  bool head_overflowed() const { return head_overflowed_; }
  // Sends `answer` whole, past that hold: the listener's answer to the oversized head.
  void answer_overflow(std::string_view answer);
  // No byte read from the socket is left unread.
  bool nothing_buffered() const { return buffer_at_ == buffer_end_ && (ssl_ == nullptr || SSL_pending(ssl_) == 0); }
  // Sends what writes held back; false when it could not all go.
  bool flush();
  // Sends what is held back, ends the TLS session (one close_notify, its answer not waited
  // for), shuts the sending side and hands the socket to the caller. The destructor closes a
  // socket not released.
  int release();

  bool is_readable() const override;
  bool is_writable() const override;
  // -1 on a failure or a passed deadline (also when the head grows past its size), 0 at the
  // end of the stream.
  ssize_t read(char* ptr, std::size_t size) override;
  ssize_t write(const char* ptr, std::size_t size) override;
  void get_remote_ip_and_port(std::string& ip, int& port) const override;
  void get_local_ip_and_port(std::string& ip, int& port) const override;
  socket_t socket() const override { return fd_; }

 private:
  Clock::time_point read_deadline() const;
  // Waits until the socket has `events` or `deadline` passes; false on the deadline or an error.
  bool wait_for(short events, Clock::time_point deadline) const;
  // One read from the socket or the session into `buffer_`: the bytes, 0 at the end, -1 on
  // a failure or deadline.
  ssize_t fill();
  // Sends `size` bytes within the write limit; the bytes that went.
  std::size_t send_now(const char* ptr, std::size_t size);
  void close_now();
  // The address of the client's end (`peer`) or ours.
  void end_text(bool peer, std::string& ip, int& port) const;

  int fd_;
  Limits limits_;
  Clock::time_point head_deadline_;
  bool head_done_ = false;
  bool head_overflowed_ = false;
  bool writes_held_ = false;
  std::size_t head_read_ = 0;
  SSL* ssl_ = nullptr;
  std::array<char, 16 * 1024> buffer_;  // only [buffer_at_, buffer_end_) is ever read
  std::size_t buffer_at_ = 0;
  std::size_t buffer_end_ = 0;
  std::string held_;  // written, not yet sent
  std::string peer_ip_;
  int peer_port_ = 0;
};

// Whether the client of `fd` has nothing waiting to be read: no byte, or its end already closed.
bool nothing_waiting(int fd);

// "ip" and port of a socket address (IPv4-mapped IPv6 kept as the kernel gives it).
void address_text(const sockaddr* address, socklen_t length, std::string& ip, int& port);

}  // namespace corvale::connection
