/*
 * Relays TCP connections with one accepting thread and one further thread per connection. The
 * acceptor pairs each client with a new connection to the target, records both descriptors in
 * open_fds_ and starts a pipe that copies both ways. cut() only shuts the sockets down; the pipe
 * thread then sees the end, removes its descriptors from the list and closes them.
 */
#include "tests/fakes/tcp_relay.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <stdexcept>

#include "tests/fakes/loopback_port.h"

namespace corvale::testing {

TcpRelay::TcpRelay(int target_port) : target_port_(target_port) {
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address = loopback_address(0);
  if (listen_fd_ < 0 || ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listen_fd_, 16) != 0) {
    throw std::runtime_error("the relay cannot listen");
  }
  // Port 0 leaves the choice to the kernel, so the real port is read back.
  socklen_t size = sizeof address;
  ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&address), &size);
  port_ = ntohs(address.sin_port);
  acceptor_ = std::jthread([this](std::stop_token stop) { accept_loop(stop); });
}

TcpRelay::~TcpRelay() { stop(); }

void TcpRelay::cut() {
  std::lock_guard lock(mutex_);
  for (int fd : open_fds_) ::shutdown(fd, SHUT_RDWR);
}

// The acceptor is joined first, so no pipe can be added after cut() has gone through the list. A
// second call finds nothing left to do, which lets the destructor follow an explicit stop().
void TcpRelay::stop() {
  acceptor_.request_stop();
  if (acceptor_.joinable()) acceptor_.join();
  if (listen_fd_ >= 0) ::close(listen_fd_);
  listen_fd_ = -1;
  cut();
  std::vector<std::jthread> pipes;
  {
    std::lock_guard lock(mutex_);
    // Moved out so the joins happen without the mutex, which each pipe needs to finish in carry().
    pipes.swap(pipes_);
  }
  pipes.clear();  // each ends once its sockets are shut
}

void TcpRelay::accept_loop(std::stop_token stop) {
  while (!stop.stop_requested()) {
    pollfd entry{listen_fd_, POLLIN, 0};
    if (::poll(&entry, 1, 20) <= 0) continue;
    const int client = ::accept(listen_fd_, nullptr, nullptr);
    if (client < 0) continue;
    const int server = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in target = loopback_address(target_port_);
    if (server < 0 || ::connect(server, reinterpret_cast<sockaddr*>(&target), sizeof target) != 0) {
      ::close(client);
      if (server >= 0) ::close(server);
      continue;
    }
    std::lock_guard lock(mutex_);
    open_fds_.insert(open_fds_.end(), {client, server});
    pipes_.emplace_back([this, client, server](std::stop_token own) { carry(client, server, own); });
  }
}

// Both directions on one thread; ends when either side closes or the relay cuts.
void TcpRelay::carry(int client, int server, std::stop_token stop) {
  char buffer[8192];
  bool open = true;
  while (open && !stop.stop_requested()) {
    pollfd entries[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
    if (::poll(entries, 2, 20) <= 0) continue;
    for (int i = 0; i < 2 && open; ++i) {
      if (entries[i].revents == 0) continue;
      const ssize_t got = ::read(entries[i].fd, buffer, sizeof buffer);
      const int to = i == 0 ? server : client;
      open = got > 0 && ::send(to, buffer, static_cast<size_t>(got), MSG_NOSIGNAL) == got;
    }
  }
  {
    // Removed from the list before closing: a closed number can be reused at once, and cut() would
    // then shut down an unrelated socket.
    std::lock_guard lock(mutex_);
    std::erase(open_fds_, client);
    std::erase(open_fds_, server);
  }
  ::close(client);
  ::close(server);
}

}  // namespace corvale::testing
