// Running other programs from argument vectors (never through a shell): a child started
// from PATH in a process group of its own, its output captured, waited for with a time limit
// that ends the whole group, so no caller can hang on a stuck tool or its helpers. A Child
// belongs to one thread. Starting throws NotFound when the program is not on PATH and
// SubprocessError when it exists but cannot be started; a child that overruns is killed with
// its group and answered with TimeoutError; anything that ran answers its exit status.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/base/errors.h"

namespace corvale::subprocess {

// The program could not be started (not executable, no resources).
class SubprocessError : public Error {
 public:
  using Error::Error;
  std::string_view kind() const noexcept override { return "subprocess_error"; }
};

// The program is not on PATH (or the given path names no file).
class NotFound : public SubprocessError {
 public:
  using SubprocessError::SubprocessError;
  std::string_view kind() const noexcept override { return "not_found"; }
};

struct Result {
  int status = 0;  // the exit status, or 128 + the signal that ended it
  std::string out;
  std::string err;
  bool ok() const { return status == 0; }
};

enum class Output {
  Capture,  // standard output and error read into the Result
  Inherit,  // the child shares our streams
  Discard,  // both go to the null device
};

struct StartOptions {
  std::map<std::string, std::string> environment = {};  // set or replaced in the child's environment
  std::vector<std::string> unset = {};                  // removed from it
  Output output = Output::Capture;
};

class Child {
 public:
  // Starts args[0], looked up on PATH, with the whole list as its arguments, as the leader
  // of a new process group.
  explicit Child(const std::vector<std::string>& args, const StartOptions& options = {});
  ~Child();  // kills and reaps a child still running, with its group
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  pid_t pid() const { return pid_; }
  void send(int signal) const;
  // Output so far without waiting, for a caller watching a long-running child.
  const std::string& out_so_far();
  // The same of its standard error.
  const std::string& err_so_far();
  // Without waiting: absent while the child runs, else its exit status (reaped here; once
  // ended, every later call answers the same status).
  std::optional<int> poll();
  // Collects the output and waits for the end; after `timeout` seconds (no limit when
  // absent) the child's process group is killed and TimeoutError thrown.
  Result wait(std::optional<double> timeout = std::nullopt);

 private:
  bool pump(int timeout_ms);  // reads what is there; false once both pipes are closed
  void drain();               // pumps until nothing more is there
  void kill_and_reap();

  std::string name_;
  pid_t pid_ = -1;
  std::optional<int> ended_;
  int out_fd_ = -1;
  int err_fd_ = -1;
  std::string out_;
  std::string err_;
};

// Runs a program to its end and gives its status and output (see Child).
Result run(const std::vector<std::string>& args, std::optional<double> timeout, const StartOptions& options = {});

// Starts a program that goes on by itself (a browser, a restart helper): in a session of its
// own (setsid), so it outlives our process group and terminal, with no descriptor of ours
// but standard streams on the null device. Nothing waits for it or reads its output; it is
// reaped in the background. Throws as Child does.
void spawn_detached(const std::vector<std::string>& args);

// The file PATH resolves `program` to, or absent; a name with a slash is taken as it is.
std::optional<std::filesystem::path> find_program(const std::string& program);

}  // namespace corvale::subprocess
