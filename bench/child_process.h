// Running a program as an owner runs it, for the benchmarks that time whole commands: the
// corvale program beside this benchmark's build (or CORVALE_BENCH_PROGRAM, another build to
// compare with in the same run), or any other program, as a child process whose output is
// thrown away, timed, with its peak resident memory; and the figures of a few interleaved
// rounds; or a long-running child (a service) started in the background, watched and stopped.
// Header-only, for benchmarks only.
#pragma once

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace corvale::bench {

struct Run {
  double seconds = 0;
  double peak_mb = 0;
};

// The runs of one line of a benchmark's table.
struct Figure {
  std::vector<Run> runs;

  double min_s() const {
    double best = runs.empty() ? 0 : runs[0].seconds;
    for (const Run& run : runs) best = std::min(best, run.seconds);
    return best;
  }
  double median_s() const {
    std::vector<double> s;
    for (const Run& run : runs) s.push_back(run.seconds);
    std::sort(s.begin(), s.end());
    return s.empty() ? 0 : s[s.size() / 2];
  }
  double peak_mb() const {
    double most = 0;
    for (const Run& run : runs) most = std::max(most, run.peak_mb);
    return most;
  }
};

inline std::filesystem::path program() {
  if (const char* other = std::getenv("CORVALE_BENCH_PROGRAM"); other != nullptr && *other != '\0') return other;
  return std::filesystem::read_symlink("/proc/self/exe").parent_path().parent_path() / "app" / "corvale";
}

// The peak resident memory (VmHWM) that a /proc/<pid>/status file gives, in MB; 0 when the
// file cannot be read (the process has ended).
inline double peak_resident_mb(const std::filesystem::path& status_file) {
  std::ifstream status(status_file);
  std::string key;
  while (status >> key) {
    if (key == "VmHWM:") {
      double kb = 0;
      status >> kb;
      return kb / 1024.0;
    }
  }
  return 0;
}

using Environment = std::vector<std::pair<std::string, std::string>>;

// Forks and execs `argv` (argv[0] found on PATH) with `env` added, its output appended to
// `output` (thrown away by default); answers the child's pid.
inline pid_t start_child(std::vector<std::string> argv, const Environment& env,
                         const std::filesystem::path& output = "/dev/null") {
  pid_t child = fork();
  if (child < 0) throw std::runtime_error("fork failed");
  if (child == 0) {
    for (const auto& [name, value] : env) setenv(name.c_str(), value.c_str(), 1);
    std::FILE* out = std::fopen(output.c_str(), "a");
    if (out == nullptr) _exit(126);
    dup2(fileno(out), 1);
    dup2(fileno(out), 2);
    std::vector<char*> args;
    for (std::string& arg : argv) args.push_back(arg.data());
    args.push_back(nullptr);
    execvp(args[0], args.data());
    _exit(127);
  }
  return child;
}

// Runs `argv` (argv[0] found on PATH) to its end with `env` added to this process's
// environment; throws when it fails.
inline Run run_child(std::vector<std::string> argv, const Environment& env = {}) {
  auto start = std::chrono::steady_clock::now();
  pid_t child = start_child(argv, env);
  int status = 0;
  rusage usage{};
  wait4(child, &status, 0, &usage);
  Run run{std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(),
          static_cast<double>(usage.ru_maxrss) / 1024.0};
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    throw std::runtime_error(argv[0] + " " + (argv.size() > 1 ? argv[1] : "") + " failed with status " +
                             std::to_string(status));
  }
  return run;
}

// Runs the corvale program with `args` on the data directory `data_dir`.
inline Run run_program(std::vector<std::string> args, const std::filesystem::path& data_dir) {
  args.insert(args.begin(), program().string());
  return run_child(std::move(args), {{"CORVALE_DATA_DIR", data_dir.string()}});
}

// A program left running in the background (a service, a recorder) until stop(): its pid, its
// peak resident memory read while it runs, and a stop that asks with SIGTERM and, past the
// grace time, kills. The destructor stops a child still running.
class RunningChild {
 public:
  RunningChild(std::vector<std::string> argv, const Environment& env, const std::filesystem::path& output = "/dev/null")
      : name_(argv.size() < 2 ? (argv.empty() ? "" : argv[0]) : argv[0] + " " + argv[1]),
        pid_(start_child(std::move(argv), env, output)) {}
  ~RunningChild() { stop(); }
  RunningChild(const RunningChild&) = delete;
  RunningChild& operator=(const RunningChild&) = delete;

  pid_t pid() const { return pid_; }
  // False once the child has ended (whether stopped or not).
  bool running() {
    if (pid_ <= 0) return false;
    if (waitpid(pid_, &status_, WNOHANG) != pid_) return true;
    pid_ = -1;
    return false;
  }
  // VmHWM of the running child in MB; 0 once it has ended.
  double peak_mb() const { return peak_resident_mb("/proc/" + std::to_string(pid_) + "/status"); }
  // SIGTERM, then SIGKILL when the child has not ended within `grace_s`; answers its wait status.
  int stop(double grace_s = 20.0) {
    if (!running()) return status_;
    kill(pid_, SIGTERM);
    const auto limit = std::chrono::steady_clock::now() + std::chrono::duration<double>(grace_s);
    while (running() && std::chrono::steady_clock::now() < limit) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (running()) {
      std::fprintf(stderr, "%s did not stop within %.0f s: killed\n", name_.c_str(), grace_s);
      kill(pid_, SIGKILL);
      waitpid(pid_, &status_, 0);
      pid_ = -1;
    }
    return status_;
  }

 private:
  std::string name_;
  pid_t pid_;
  int status_ = 0;
};

// The ratio of two medians, 0 when the second has none.
inline double ratio(const Figure& ours, const Figure& other) {
  return other.median_s() > 0 ? ours.median_s() / other.median_s() : 0.0;
}

}  // namespace corvale::bench
