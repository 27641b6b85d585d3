/*
 * Lets sockets linger after their answer is sent, reading and dropping what still arrives. Other
 * threads put sockets in a locked inbox and signal an eventfd; the loop then moves them into a
 * queue that it alone touches. Each round of the loop takes its timeout from wait_ms(), lists the
 * queue with add_polls(), polls, and passes the same entries to service().
 */
#include "app/web/closing.h"

#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace corvale::closing {

Closing::Closing(double linger_s, std::size_t linger_bytes, std::size_t capacity)
    : linger_(std::chrono::duration_cast<Steady::duration>(std::chrono::duration<double>(linger_s))),
      linger_bytes_(linger_bytes),
      capacity_(std::max<std::size_t>(capacity, 1)),
      wake_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

Closing::~Closing() {
  close_all();
  if (wake_ >= 0) ::close(wake_);
}

void Closing::wake() {
  if (wake_ >= 0) (void)eventfd_write(wake_, 1);
}

void Closing::hand_over(int fd) {
  {
    std::lock_guard lock(inbox_mutex_);
    if (!ended_) {
      inbox_.push_back(fd);
      // Marks the socket as taken; one still set after the lock is closed here.
      fd = -1;
    }
  }
  if (fd >= 0) {
    ::close(fd);
    return;
  }
  wake();
}

void Closing::hold(int fd) {
  ::shutdown(fd, SHUT_WR);
  if (held_.size() >= capacity_) {
    ::close(held_.front().fd);
    held_.pop_front();
  }
  held_.push_back({fd, Steady::now() + linger_});
}

int Closing::wait_ms() const {
  if (held_.empty()) return -1;
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(held_.front().until - Steady::now());
  // The added millisecond rounds up, so a remainder of 0.4 ms does not make the loop spin on a
  // zero timeout. The front is due first because all linger equally long.
  return static_cast<int>(std::clamp<long long>(left.count() + 1, 0, 60'000));
}

void Closing::add_polls(std::vector<pollfd>& polls) const {
  for (const Held& h : held_) polls.push_back({h.fd, POLLIN, 0});
}

void Closing::take_inbox() {
  std::vector<int> arrived;
  {
    std::lock_guard lock(inbox_mutex_);
    arrived.swap(inbox_);
  }
  for (int fd : arrived) hold(fd);
}

void Closing::service(const std::vector<pollfd>& polls, std::size_t first) {
  if (wake_ >= 0) {
    // Cleared before the inbox is taken, so a later hand-over signals again and is not missed.
    eventfd_t ignored = 0;
    (void)eventfd_read(wake_, &ignored);
  }
  const auto now = Steady::now();
  const std::size_t polled = polls.size() > first ? polls.size() - first : 0;
  std::deque<Held> kept;
  for (std::size_t i = 0; i < held_.size(); ++i) {
    Held& h = held_[i];
    bool done = h.until <= now;
    // Entries past those polled are sockets the client has not been asked about yet.
    if (!done && i < polled && polls[first + i].fd == h.fd && polls[first + i].revents != 0) done = !drain(h);
    if (done) {
      ::close(h.fd);
    } else {
      kept.push_back(h);
    }
  }
  held_ = std::move(kept);
  // Last, since new sockets would upset the match between queue positions and poll entries.
  take_inbox();
}

void Closing::close_all() {
  {
    std::lock_guard lock(inbox_mutex_);
    // Set before the inbox is emptied, so no socket can slip in afterwards and stay open.
    ended_ = true;
  }
  take_inbox();
  for (const Held& h : held_) ::close(h.fd);
  held_.clear();
}

bool Closing::drain(Held& held) {
  char buffer[16 * 1024];
  // A bounded amount per round, so one busy client cannot hold up the accept loop.
  for (int rounds = 0; rounds < 8; ++rounds) {
    const ssize_t n = ::recv(held.fd, buffer, sizeof buffer, MSG_DONTWAIT);
    if (n > 0) {
      held.drained += static_cast<std::size_t>(n);
      if (held.drained >= linger_bytes_) return false;
      continue;
    }
    // Nothing more for now, so the socket stays held; an end of stream or another error closes it.
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return true;
    return false;
  }
  return true;
}

}  // namespace corvale::closing
