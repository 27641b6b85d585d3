// Running other programs: a child started from PATH with its output captured, waited for
// with a time limit, and killed when it overruns, so no caller can hang on a stuck tool.
// A Child belongs to one thread. Starting fails with SubprocessError when the program cannot
// be run; a child that overruns is killed and answered with TimeoutError.
#pragma once

#include <sys/types.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/base/errors.h"

namespace corvale::subprocess {

// The program could not be started (not found, not executable, no resources).
class SubprocessError : public Error {
 public:
  using Error::Error;
  std::string_view kind() const noexcept override { return "subprocess_error"; }
};

struct Result {
  int status = 0;  // the exit status, or 128 + the signal that ended it
  std::string out;
  std::string err;
  bool ok() const { return status == 0; }
};

struct StartOptions {
  std::map<std::string, std::string> environment = {};  // set or replaced in the child's environment
  std::vector<std::string> unset = {};                  // removed from it
  bool capture = true;                                  // false: the child shares our streams
};

class Child {
 public:
  // Starts args[0], looked up on PATH, with the whole list as its arguments.
  explicit Child(const std::vector<std::string>& args, const StartOptions& options = {});
  ~Child();  // kills and reaps a child still running
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  pid_t pid() const { return pid_; }
  void send(int signal) const;
  // Output so far without waiting, for a caller watching a long-running child.
  const std::string& out_so_far();
  // Collects the output and waits for the end; after `timeout` seconds (no limit when
  // absent) the child is killed and TimeoutError thrown.
  Result wait(std::optional<double> timeout = std::nullopt);

 private:
  bool pump(int timeout_ms);  // reads what is there; false once both pipes are closed
  void kill_and_reap();

  std::string name_;
  pid_t pid_ = -1;
  int out_fd_ = -1;
  int err_fd_ = -1;
  std::string out_;
  std::string err_;
};

// Runs a program to its end and gives its status and output (see Child).
Result run(const std::vector<std::string>& args, double timeout);

// Starts a program that goes on by itself (a browser); nothing waits for it or reads its output.
void spawn_detached(const std::vector<std::string>& args);

}  // namespace corvale::subprocess
