// The corvale program's `serve` as the benchmarks run it: settings that keep it on this
// machine and off the recording's old rows, over a copy of a season's recording, a start as a
// child process on 127.0.0.1 with its output kept in the data directory, the wait for its
// first answer, and that output shown after a failure. Header-only, for benchmarks only.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "bench/child_process.h"
#include "bench/http_load.h"
#include "bench/season_recording.h"
#include "tests/fakes/temp_dir.h"

namespace corvale::bench {

// No HTTPS (and no certificate to fetch), no update check or usage report (the report's
// address pointed at a closed loopback port besides), no retention sweep deleting a season
// recorded years ago.
inline void write_serve_settings(const std::filesystem::path& data_dir) {
  std::filesystem::create_directories(data_dir);
  std::ofstream(data_dir / "config.json") << R"({
  "enable_https": false, "trusted_https": false,
  "telemetry": false, "telemetry_url": "http://127.0.0.1:9/", "check_for_updates": false,
  "recording_retention_days": 0, "raw_retention_days": 0, "retention_policy": 2,
  "intro_acknowledged": true, "licence_accepted": true, "alerts_enabled": false
})";
}

struct ServeChild {
  std::filesystem::path db;
  std::filesystem::path data_dir;
  int port = 0;

  Environment env() const { return {{"CORVALE_DATA_DIR", data_dir.string()}}; }
  std::unique_ptr<RunningChild> start() const {
    return std::make_unique<RunningChild>(std::vector<std::string>{program().string(), "serve", "--db", db.string(),
                                                                   "--bind", LOOPBACK, "--port", std::to_string(port)},
                                          env(), data_dir / "serve-output.log");
  }
};

// A serve over a copy of a season's mowing recording of `samples` rows, in `work`: serve writes
// into its file, and a kept recording must stay as it was. Its settings are written.
inline ServeChild serve_on_a_season(const testing::TempDir& work, std::int64_t samples) {
  ServeChild service{work.path() / "corvale.db", work.path() / "data", free_loopback_port()};
  std::filesystem::copy_file(mowing_recording(samples), service.db);
  write_serve_settings(service.data_dir);
  return service;
}

// After a failure: `why`, then what serve wrote, on the error stream.
inline void print_serve_output(const ServeChild& service, std::string_view why) {
  std::fprintf(stderr, "%.*s; what serve wrote:\n", static_cast<int>(why.size()), why.data());
  std::ifstream log(service.data_dir / "serve-output.log");
  std::fprintf(stderr, "%s", std::string(std::istreambuf_iterator<char>(log), {}).c_str());
}

// Seconds from now until `path` answers 200 (and, when given, what `enough` asks of the
// answer), asked again every 10 ms while nothing listens;
// throws past `limit_s` or when the child ends.
inline double until_answered(RunningChild& child, int port, const std::string& path, double limit_s = 120.0,
                             const std::function<bool(const httplib::Response&)>& enough = {}) {
  using Clock = std::chrono::steady_clock;
  const auto start = Clock::now();
  while (std::chrono::duration<double>(Clock::now() - start).count() < limit_s) {
    if (!child.running()) throw std::runtime_error("serve ended before it answered " + path);
    if (auto answer = get_once(port, path, limit_s); answer && answer->status == 200 && (!enough || enough(*answer))) {
      return std::chrono::duration<double>(Clock::now() - start).count();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  throw std::runtime_error(path + " did not answer within the limit");
}

// Seconds until /api/data answers with the map itself: while the first build runs it answers
// 200 with an "empty" placeholder, which is not what a restart is timed to.
inline double until_map_data(RunningChild& child, int port, double limit_s = 120.0) {
  return until_answered(child, port, "/api/data", limit_s, [](const httplib::Response& answer) {
    return answer.body.rfind("{\"empty\"", 0) != 0;
  });
}

}  // namespace corvale::bench
