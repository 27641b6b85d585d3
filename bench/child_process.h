// Running a program as an owner runs it, for the benchmarks that time whole commands: the
// corvale program beside this benchmark's build (or CORVALE_BENCH_PROGRAM, another build to
// compare with in the same run), or any other program, as a child process whose output is
// thrown away, timed, with its peak resident memory; and the figures of a few interleaved
// rounds. Header-only, for benchmarks only.
#pragma once

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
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

// Runs `argv` (argv[0] found on PATH) to its end with `env` added to this process's
// environment; throws when it fails.
inline Run run_child(std::vector<std::string> argv, const std::vector<std::pair<std::string, std::string>>& env = {}) {
  auto start = std::chrono::steady_clock::now();
  pid_t child = fork();
  if (child < 0) throw std::runtime_error("fork failed");
  if (child == 0) {
    for (const auto& [name, value] : env) setenv(name.c_str(), value.c_str(), 1);
    std::FILE* null = std::fopen("/dev/null", "w");
    dup2(fileno(null), 1);
    dup2(fileno(null), 2);
    std::vector<char*> args;
    for (std::string& arg : argv) args.push_back(arg.data());
    args.push_back(nullptr);
    execvp(args[0], args.data());
    _exit(127);
  }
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

// The ratio of two medians, 0 when the second has none.
inline double ratio(const Figure& ours, const Figure& other) {
  return other.median_s() > 0 ? ours.median_s() / other.median_s() : 0.0;
}

}  // namespace corvale::bench
