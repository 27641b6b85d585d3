/*
 * Starts programs with posix_spawnp and follows them until they are reaped. A Child sets up its
 * pipes, spawns the process as leader of its own group and then reads both pipes in turn through
 * pump(), on which the waiting and the output-so-far calls rest. The process id is the shared
 * state: it turns to -1 once the child is reaped, so that no later signal or wait can hit a
 * process that has been given the same number. Detached programs take the same spawn step but get
 * a session instead of a group.
 */
#include "app/base/subprocess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <utility>

#include "app/base/num_text.h"

extern char** environ;

namespace corvale::subprocess {
namespace {

// The parent's environment with the options' changes, as "NAME=value" texts.
std::vector<std::string> child_environment(const StartOptions& options) {
  // Inherited entries are filtered first and the options' own values appended last, so a name both
  // set and unset ends up set, and no name that is set appears twice.
  std::vector<std::string> entries;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    std::string text(*entry);
    std::string name = text.substr(0, text.find('='));
    bool replaced = options.environment.contains(name);
    for (const std::string& gone : options.unset) replaced = replaced || gone == name;
    if (!replaced) entries.push_back(std::move(text));
  }
  for (const auto& [name, value] : options.environment) entries.push_back(name + "=" + value);
  return entries;
}

// The pointers borrow the strings' buffers, so `texts` must stay alive and unchanged until the
// spawn call returns. The closing null marks the end of the list.
std::vector<char*> pointers(std::vector<std::string>& texts) {
  std::vector<char*> list;
  for (std::string& text : texts) list.push_back(text.data());
  list.push_back(nullptr);
  return list;
}

// An exit with 3 gives 3; an end by SIGKILL (9) gives 128 + 9 = 137.
int status_of(int wait_status) {
  if (WIFEXITED(wait_status)) return WEXITSTATUS(wait_status);
  if (WIFSIGNALED(wait_status)) return 128 + WTERMSIG(wait_status);
  return -1;
}

// Owns both ends until one is released or closed; -1 marks an end it no longer owns. Both are
// close-on-exec, so the child keeps only the copies that dup2 makes as its standard streams.
class Pipe {
 public:
  Pipe() {
    if (pipe2(fds_, O_CLOEXEC) != 0) throw SubprocessError(std::string("no pipe: ") + std::strerror(errno));
  }
  ~Pipe() {
    for (int fd : fds_) {
      if (fd >= 0) close(fd);
    }
  }
  Pipe(const Pipe&) = delete;
  Pipe& operator=(const Pipe&) = delete;
  int read_end() const { return fds_[0]; }
  int write_end() const { return fds_[1]; }
  int release_read() { return std::exchange(fds_[0], -1); }
  void close_write() { close(std::exchange(fds_[1], -1)); }

 private:
  int fds_[2] = {-1, -1};
};

// posix_spawn's attribute and file-action objects, destroyed however the start ends.
struct SpawnSetup {
  SpawnSetup() {
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attributes);
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
};

enum class Grouping { OwnGroup, OwnSession };

// File actions run in the order they were added, so those the caller put in `setup` come before
// the ones added here.
pid_t spawn(const std::vector<std::string>& args, const StartOptions& options, SpawnSetup& setup, Grouping grouping) {
  if (args.empty()) throw SubprocessError("no program to run");
  // The child starts with default signal handling, whatever this process installed.
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGINT);
  sigaddset(&defaults, SIGTERM);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigdefault(&setup.attributes, &defaults);
  // The signal mask is inherited across a spawn; without an empty one, a signal blocked in the
  // calling thread would stay blocked in the child.
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&setup.attributes, &none);
  short flags = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
  if (grouping == Grouping::OwnSession) {
    flags |= POSIX_SPAWN_SETSID;
  } else {
    // Its own group, so a time limit can end the helpers it starts along with it.
    flags |= POSIX_SPAWN_SETPGROUP;
    // Group 0 means a group numbered as the child's own pid, which is what lets kill_and_reap()
    // address it as -pid_.
    posix_spawnattr_setpgroup(&setup.attributes, 0);
  }
  posix_spawnattr_setflags(&setup.attributes, flags);
  posix_spawn_file_actions_addopen(&setup.actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  if (options.output == Output::Discard) {
    posix_spawn_file_actions_addopen(&setup.actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    // Has to follow the open above, since it copies whatever standard output is by then.
    posix_spawn_file_actions_adddup2(&setup.actions, STDOUT_FILENO, STDERR_FILENO);
  }

  std::vector<std::string> argv_texts(args);
  std::vector<std::string> env_texts = child_environment(options);
  std::vector<char*> argv = pointers(argv_texts);
  std::vector<char*> envp = pointers(env_texts);
  pid_t pid = -1;
  int failed = posix_spawnp(&pid, args[0].c_str(), &setup.actions, &setup.attributes, argv.data(), envp.data());
  if (failed == ENOENT) throw NotFound(args[0] + " was not found");
  if (failed != 0) throw SubprocessError("could not run " + args[0] + ": " + std::strerror(failed));
  return pid;
}

}  // namespace

Child::Child(const std::vector<std::string>& args, const StartOptions& options) {
  SpawnSetup setup;
  if (!args.empty()) name_ = args[0];
  if (options.output != Output::Capture) {
    pid_ = spawn(args, options, setup, Grouping::OwnGroup);
    return;
  }
  // If the spawn throws, ~Child does not run, so these locals are what closes the descriptors.
  Pipe out;
  Pipe err;
  posix_spawn_file_actions_adddup2(&setup.actions, out.write_end(), STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&setup.actions, err.write_end(), STDERR_FILENO);
  pid_ = spawn(args, options, setup, Grouping::OwnGroup);
  // While the parent holds a write end, reading never meets end of file and wait() would not get
  // past its pump loop.
  out.close_write();
  err.close_write();
  out_fd_ = out.release_read();
  err_fd_ = err.release_read();
}

Child::~Child() {
  if (pid_ > 0) kill_and_reap();
  for (int fd : {out_fd_, err_fd_}) {
    if (fd >= 0) close(fd);
  }
}

void Child::send(int signal) const {
  if (pid_ > 0) ::kill(pid_, signal);
}

// waitpid answers 0 while the child still runs. The status is kept because a reaped child cannot
// be waited for twice.
std::optional<int> Child::poll() {
  if (ended_ || pid_ <= 0) return ended_;
  int wait_status = 0;
  pid_t done = waitpid(pid_, &wait_status, WNOHANG);
  if (done != pid_) return std::nullopt;
  pid_ = -1;
  ended_ = status_of(wait_status);
  return ended_;
}

// Reads at most 4096 bytes from each ready pipe per call. A timeout or an interrupted poll leaves
// revents at 0, so nothing is read and the answer is still true.
bool Child::pump(int timeout_ms) {
  std::vector<pollfd> watched;
  for (int fd : {out_fd_, err_fd_}) {
    if (fd >= 0) watched.push_back({fd, POLLIN, 0});
  }
  if (watched.empty()) return false;
  if (::poll(watched.data(), watched.size(), timeout_ms) < 0 && errno != EINTR) return false;
  for (const pollfd& entry : watched) {
    if (entry.revents == 0) continue;
    char buffer[4096];
    ssize_t got = read(entry.fd, buffer, sizeof buffer);
    // A reference to the member, so that setting it to -1 below takes the pipe out of the next
    // round.
    int& fd = entry.fd == out_fd_ ? out_fd_ : err_fd_;
    std::string& sink = entry.fd == out_fd_ ? out_ : err_;
    if (got > 0) {
      sink.append(buffer, static_cast<std::size_t>(got));
    } else if (got == 0 || errno != EINTR) {
      close(fd);
      fd = -1;
    }
  }
  return out_fd_ >= 0 || err_fd_ >= 0;
}

void Child::drain() {
  while (true) {
    // Stops at the first round that adds nothing: 10000 waiting bytes on one pipe take rounds of
    // 4096, 4096 and 1808, then an empty one.
    std::size_t before = out_.size() + err_.size();
    if (!pump(0) || out_.size() + err_.size() == before) break;
  }
}

const std::string& Child::out_so_far() {
  drain();
  return out_;
}

const std::string& Child::err_so_far() {
  drain();
  return err_;
}

// First empties the pipes, then reaps. Reading comes first because a child blocked on a full pipe
// would never exit. A helper that inherited the pipes can hold the first stage open after the
// child itself has ended; the deadline covers both stages.
Result Child::wait(std::optional<double> timeout) {
  using Steady = std::chrono::steady_clock;
  std::optional<Steady::time_point> deadline;
  if (timeout) {
    deadline = Steady::now() + std::chrono::duration_cast<Steady::duration>(std::chrono::duration<double>(*timeout));
  }
  auto give_up_when_overdue = [&] {
    if (!deadline || Steady::now() < *deadline) return;
    kill_and_reap();
    throw TimeoutError(name_ + " did not finish within " + num_text::general(*timeout) + " s");
  };
  while (pump(50)) give_up_when_overdue();
  // poll() has already reaped the child, so another waitpid would fail.
  if (ended_) return Result{*ended_, std::move(out_), std::move(err_)};
  int wait_status = 0;
  while (true) {
    // Blocks when there is no deadline; otherwise it looks every 10 ms, so the limit can be
    // checked in between.
    pid_t done = waitpid(pid_, &wait_status, deadline ? WNOHANG : 0);
    if (done == pid_) break;
    if (done < 0 && errno != EINTR) throw SubprocessError("lost track of " + name_ + ": " + std::strerror(errno));
    give_up_when_overdue();
    if (done == 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  pid_ = -1;
  return Result{status_of(wait_status), std::move(out_), std::move(err_)};
}

void Child::kill_and_reap() {
  // With 1, kill(-1) would signal every process we may signal; with 0, our own group; with -1,
  // process 1.
  if (pid_ <= 1) return;  // never a group of ours that is not this child's
  ::kill(-pid_, SIGKILL);
  int ignored = 0;
  while (waitpid(pid_, &ignored, 0) < 0 && errno == EINTR) {
  }
  pid_ = -1;
}

Result run(const std::vector<std::string>& args, std::optional<double> timeout, const StartOptions& options) {
  return Child(args, options).wait(timeout);
}

void spawn_detached(const std::vector<std::string>& args) {
  SpawnSetup setup;
  // Closes descriptors from 3 up in the child, including those not marked close-on-exec.
  posix_spawn_file_actions_addclosefrom_np(&setup.actions, STDERR_FILENO + 1);
  pid_t pid = spawn(args, {.output = Output::Discard}, setup, Grouping::OwnSession);
  // Reaped by a thread of its own, so a program that outlives us leaves no zombie behind.
  std::thread([pid] {
    int ignored = 0;
    while (waitpid(pid, &ignored, 0) < 0 && errno == EINTR) {
    }
  }).detach();
}

std::optional<std::filesystem::path> find_program(const std::string& program) {
  namespace fs = std::filesystem;
  auto runnable = [](const fs::path& path) {
    std::error_code error;
    // Directories often carry the execute bit too, hence the test for a regular file.
    return fs::is_regular_file(path, error) && access(path.c_str(), X_OK) == 0;
  };
  if (program.empty()) return std::nullopt;
  if (program.find('/') != std::string::npos) {
    if (runnable(program)) return fs::path(program);
    return std::nullopt;
  }
  const char* path = std::getenv("PATH");
  std::string_view folders = path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin";
  while (true) {
    std::size_t colon = folders.find(':');
    std::string_view folder = folders.substr(0, colon);
    // An empty PATH entry stands for the current directory: ":/usr/bin" tries ./program before
    // /usr/bin/program.
    fs::path candidate = fs::path(folder.empty() ? "." : std::string(folder)) / program;
    if (runnable(candidate)) return candidate;
    // Must come before the step below, where npos + 1 wraps to 0 and the same folder would be
    // tried forever.
    if (colon == std::string_view::npos) return std::nullopt;
    folders.remove_prefix(colon + 1);
  }
}

}  // namespace corvale::subprocess
