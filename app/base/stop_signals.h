// A clean stop on the interrupt and terminate signals for commands that run in the foreground:
// for its lifetime a StopSignals object's handlers only set a process-wide flag, and the caller's
// own loop polls requested() and stops its work itself. Make and destroy one on one thread;
// requested() is safe anywhere.
#pragma once

#include <csignal>
#include <initializer_list>
#include <utility>
#include <vector>

namespace corvale::stop_signals {

// True on the thread the process started with.
bool on_main_thread();

class StopSignals {
 public:
  // Installs the handlers only when made on the process's main thread (elsewhere the object is
  // inert); the replaced handlers are put back when it is destroyed. A handler only sets a flag,
  // the one thing a handler may safely do.
  explicit StopSignals(std::initializer_list<int> signals = {SIGINT, SIGTERM});
  ~StopSignals();
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;

  // Whether this object's handlers are in place.
  bool installed() const { return !previous_.empty(); }
  // True once one of the signals arrived while the handlers were in place.
  bool requested() const;

 private:
  std::vector<std::pair<int, struct sigaction>> previous_;
};

}  // namespace corvale::stop_signals
