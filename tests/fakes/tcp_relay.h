// A TCP relay on 127.0.0.1 for tests: every connection to its port is carried to a target port
// on loopback, byte for byte, until cut() closes them all at once without a word to either
// side, as a lost network would. The port stays the same after cut(); stop() also stops
// listening. Members are called from the test's thread.
#pragma once

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

namespace corvale::testing {

class TcpRelay {
 public:
  explicit TcpRelay(int target_port);
  ~TcpRelay();
  TcpRelay(const TcpRelay&) = delete;
  TcpRelay& operator=(const TcpRelay&) = delete;

  int port() const { return port_; }
  // Closes every relayed connection; new ones are still taken.
  void cut();
  // cut(), then stops listening.
  void stop();

 private:
  void accept_loop(std::stop_token stop);
  void carry(int client, int server, std::stop_token stop);

  const int target_port_;
  int listen_fd_ = -1;
  int port_ = 0;
  std::mutex mutex_;
  std::vector<int> open_fds_;
  std::vector<std::jthread> pipes_;
  std::jthread acceptor_;
};

}  // namespace corvale::testing
