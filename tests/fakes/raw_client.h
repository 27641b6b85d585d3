// A bare TCP client of a test's server on loopback, from a source address of its own (all of
// 127.0.0.0/8 is this machine), so a test can be several clients, send a head a byte at a
// time, send part of a body and half-close, or hang up mid-answer. Every read gives up after
// 5 s: an answer that waits for a server's 30 s read limit is missed. A call a signal
// interrupts goes on. One thread per object.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace corvale::testing {

class RawClient {
 public:
  // `receive_buffer` bytes, when given, fix the socket's receive buffer (the kernel grows it
  // to tens of megabytes otherwise), so an answer larger than it is still in the server's
  // hands when the server closes.
  RawClient(int port, const char* from = "127.0.0.1", int receive_buffer = 0);
  // Closes the socket; data still unread makes that a reset.
  ~RawClient();
  RawClient(const RawClient&) = delete;
  RawClient& operator=(const RawClient&) = delete;

  bool connected() const { return connected_; }
  bool send_text(std::string_view text);
  // Shuts the sending side: the server reads the end of the stream, and can still answer.
  void half_close();
  // Everything until the server closes; `closed` false when the 5 s ran out first.
  std::string read_all(bool* closed = nullptr);
  // At most `most` bytes of what arrives first.
  std::string read_some(std::size_t most);
  // Reads until at least `bytes` came or the server closed; how many came.
  std::size_t read_at_least(std::size_t bytes);
  // The close at destruction resets the connection rather than ending it in order.
  void reset_on_close();
  // Whether the server closed the connection within `ms`, reading whatever came.
  bool closed_within(int ms);

 private:
  int fd_ = -1;
  bool connected_ = false;
};

// The status line of an answer read whole ("HTTP/1.1 200 OK").
std::string status_line(const std::string& answer);

}  // namespace corvale::testing
