// What every request of the `serve` process shares: the live settings, the login sessions and
// attempt counter, the route table, the services, the `serve` options, the recorded robots,
// the ports and the last page view stamp. One Site per server object; it must outlive every
// request. The members lock themselves; the route table is filled before serving starts.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/base/clock.h"
#include "app/mapping/mapping_view.h"
#include "app/settings/config_live.h"
#include "app/web/auth.h"
#include "app/web/routes.h"
#include "app/web/services.h"

namespace corvale::site {

// Every request scopes by the recorded robots, and a full scan of the samples per request would
// cost more than the answer, so the list is kept this long.
inline constexpr double KNOWN_ROBOTS_TTL_S = 5.0;

// The options of the `serve` command that requests and loops read.
struct ServeOptions {
  std::optional<std::string> db = std::nullopt;
  std::optional<std::int64_t> port = std::nullopt;
  std::string bind = "0.0.0.0";
  std::optional<std::string> robot_host = std::nullopt;
  std::int64_t robot_port = 1883;
  std::optional<std::string> serial = std::nullopt;
  bool record = false;
  bool no_control = false;
  bool no_raw = false;
  std::optional<std::string> note = std::nullopt;
  std::optional<double> cell_size = std::nullopt;
  double min_interval = 10.0;
  std::int64_t min_samples = 3;
  std::optional<std::int64_t> session = std::nullopt;
  std::string title = "Corvale Central Command";
  std::int64_t path_points = 4000;
  bool verbose = false;
};

// The serials with recorded samples, read through `list` at most once per `ttl` seconds of
// the monotonic clock. A failed read is logged and answers an empty list (not cached). The read
// runs outside the lock: while one caller refreshes a stale list, the others keep answering the
// list they had instead of queueing behind the recording.
class KnownRobots {
 public:
  using List = std::function<std::vector<std::string>()>;
  KnownRobots(List list, Clock& clock, double ttl = KNOWN_ROBOTS_TTL_S);
  KnownRobots(const KnownRobots&) = delete;
  KnownRobots& operator=(const KnownRobots&) = delete;

  std::vector<std::string> get();
  bool contains(std::string_view serial);
  // The next get() reads afresh (a robot was forgotten, a recording restored).
  void forget();
  // Reads made so far (tests).
  int reads() const { return reads_.load(); }

 private:
  List list_;
  Clock& clock_;
  const double ttl_;
  std::mutex mutex_;
  std::optional<double> read_at_;
  std::vector<std::string> serials_;
  bool refreshing_ = false;
  std::uint64_t generation_ = 0;  // moved by forget(), so a read begun before it is not kept
  std::atomic<int> reads_{0};
};

struct Site {
  Site(config::LiveSettings& settings, services::Services& services, KnownRobots::List list_serials,
       std::filesystem::path data_dir, ServeOptions options = {}, Clock& clock = system_clock());
  Site(const Site&) = delete;
  Site& operator=(const Site&) = delete;

  config::LiveSettings& settings;
  services::Services& services;
  Clock& clock;
  const std::filesystem::path data_dir;
  ServeOptions options;
  auth::Sessions sessions;
  auth::Attempts attempts;
  routes::Table routes;
  KnownRobots known_robots;
  // The web port actually bound; the HTTPS port is `https_port` of the settings, else this + 1.
  std::atomic<int> web_port{0};
  // Monotonic time of the last page view, read by the panel warm-up loop.
  std::atomic<double> last_view{0.0};

  // The recording the views draw from.
  std::filesystem::path database;

  int https_port() const;
  std::filesystem::path tls_dir() const { return data_dir / "tls"; }
  // The map view of the `serve` options, scoped to a serial and a window when given.
  mapping::View args_for(const std::optional<std::string>& serial = std::nullopt,
                         std::optional<double> since = std::nullopt, std::optional<double> until = std::nullopt) const;
};

}  // namespace corvale::site
