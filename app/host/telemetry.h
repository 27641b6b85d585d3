// The anonymous usage report: once a day, counts rather than contents and sizes as ranges
// rather than figures, carrying only the keys of ALLOWED, so nothing that locates the owner or
// names a robot leaves the machine. The exact report can be read first through preview().
// build() never fails for a store or health read that fails (it leaves those keys out); the
// Reporter is safe from any thread, and stop() (or its destruction) joins its "usage" thread.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "app/base/clock.h"
#include "app/base/json.h"
#include "app/settings/config.h"
#include "app/store/record_store.h"

namespace corvale::telemetry {

inline constexpr std::string_view USER_AGENT = "corvale-usage";
inline constexpr std::string_view DEFAULT_URL = config::TELEMETRY_URL;
inline constexpr double SEND_INTERVAL_S = 86400.0;
inline constexpr double FIRST_SEND_S = 120.0;
inline constexpr double TIMEOUT_S = 8.0;
// How many newest samples the health part of the report looks at.
inline constexpr int HEALTH_ROWS = 500;
inline constexpr std::array<std::int64_t, 5> SAMPLE_STEPS = {1000, 10000, 100000, 1000000, 10000000};
inline constexpr std::array<std::int64_t, 5> SIZE_STEPS = {10, 100, 500, 1000, 5000};  // megabytes
// The only keys a report may carry, in the order they are filled.
inline constexpr std::array<std::string_view, 18> ALLOWED = {
    "install",   "version",         "channel",       "platform",       "runtime",     "packaged",
    "robots",    "can_self_update", "alerts_broken", "update_blocked", "uptime_days", "recording",
    "transport", "samples",         "database_mb",   "firmware",       "head_type",   "faults"};

// "unknown" without a value; else "<last>-<step>" for the first step the value is below
// (last starting at 0), or "<last step>+" when it is below none.
std::string bucket(std::optional<double> value, std::span<const std::int64_t> steps);

struct Inputs {
  std::string install_id;
  std::string version;
  std::string channel;
  const config::Settings* settings = nullptr;
  storage::RecordStore* storage = nullptr;  // none: no size or health keys
  std::optional<Json> statuses;             // per-robot recorder statuses (`running`, `state`)
  std::optional<double> started_at;         // epoch seconds
  std::optional<std::string> update_blocked;
  std::vector<std::string> alerts_broken;
  std::optional<bool> can_self_update;
  double now = 0;  // epoch seconds, for the uptime and the health readings' ages
};

// The report: only keys of ALLOWED whose value is present.
Json build(const Inputs& inputs);

// POSTs the report as JSON; true when the answer was 2xx. Failures are logged at debug level and
// never retried. `ca_file` empty: the process's trusted roots.
bool send(const std::string& url, const Json& payload, double timeout = TIMEOUT_S, const std::string& ca_file = "");

// One reporter per process: sends the builder's report FIRST_SEND_S after start(), then every
// SEND_INTERVAL_S, to `url`, while enabled and consent (when given) says yes. The service's
// consent asks the outbound-call gate.
class Reporter {
 public:
  struct Options {
    std::string url;
    std::function<Json()> build_payload;
    bool enabled = false;
    std::function<bool()> consent = nullptr;  // none: no separate consent
    std::string ca_file;                      // empty: the process's trusted roots
  };

  Reporter(Options options, Clock& clock);
  ~Reporter();
  Reporter(const Reporter&) = delete;
  Reporter& operator=(const Reporter&) = delete;

  // The builder's report, or {error} when it failed (logged with its reason).
  Json preview();
  // Sends the preview now, unless refused by consent or not enabled; true when delivered.
  bool send_now();
  // Starts the "usage" thread, unless not enabled or it already runs.
  void start();
  // Stops the thread and waits for it.
  void stop();
  // {enabled, lastSent (epoch seconds or null), configured}.
  Json status() const;

  void set_url(std::string url);
  std::string url() const;
  void set_enabled(bool enabled) { enabled_.store(enabled); }
  bool enabled() const { return enabled_.load(); }
  std::optional<double> last_sent() const;
  std::optional<Json> last_payload() const;

 private:
  void run(std::stop_token stop);

  Options options_;
  Clock& clock_;
  std::atomic<bool> enabled_;
  mutable std::mutex mutex_;  // url_, last_sent_, last_payload_, thread_
  std::string url_;
  std::optional<double> last_sent_;
  std::optional<Json> last_payload_;
  std::jthread thread_;
};

}  // namespace corvale::telemetry
