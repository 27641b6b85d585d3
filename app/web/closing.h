// Sockets on their way out, held by the accept loop without a thread of their own until the
// client closes or a short time passes, while what the client still sends is read and
// dropped: a socket closed with unread data resets the connection, and the client loses the
// answer it has not read yet. At most `capacity` are held; the oldest goes first.
// hand_over() and wake() are safe from any thread; the rest belong to the accept loop.
#pragma once

#include <poll.h>

#include <chrono>
#include <cstddef>
#include <deque>
#include <mutex>
#include <vector>

namespace corvale::closing {

class Closing {
 public:
  Closing(double linger_s, std::size_t linger_bytes, std::size_t capacity);
  // Closes every socket still held and the wake.
  ~Closing();
  Closing(const Closing&) = delete;
  Closing& operator=(const Closing&) = delete;

  // Readable after a hand_over() or wake(); the accept loop polls it. -1 when none could be made.
  int wake_fd() const { return wake_; }
  void wake();
  // A socket whose answer is written and whose sending side is shut, from any thread; closed
  // at once once the loop has ended (close_all()).
  void hand_over(int fd);

  // Milliseconds until the first held socket's time is up; -1 when none is held.
  int wait_ms() const;
  // Poll entries for the held sockets, appended.
  void add_polls(std::vector<pollfd>& polls) const;
  // After the poll: clears the wake, takes what was handed over, drops what arrived, and
  // closes the sockets whose client closed, that had their fill or whose time is up. The
  // entries from `first` on are those add_polls() gave.
  void service(const std::vector<pollfd>& polls, std::size_t first);
  // Closes every socket held or handed over; later hand-overs close at once.
  void close_all();
  std::size_t held() const { return held_.size(); }

 private:
  using Steady = std::chrono::steady_clock;
  struct Held {
    int fd;
    Steady::time_point until;
    std::size_t drained = 0;
  };
  // One handed over, held from now on (its sending side shut again, which costs nothing).
  void hold(int fd);
  // False once the client closed, the socket failed or it had its fill.
  bool drain(Held& held);
  void take_inbox();

  const Steady::duration linger_;
  const std::size_t linger_bytes_;
  const std::size_t capacity_;
  int wake_ = -1;
  std::deque<Held> held_;
  std::mutex inbox_mutex_;
  std::vector<int> inbox_;
  bool ended_ = false;
};

}  // namespace corvale::closing
