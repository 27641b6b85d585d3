/*
 * Keeps a short-lived cache of the recorded serials and works out per-request values from the
 * serve options and live settings. KnownRobots::get() decides under its mutex whether to read,
 * reads unlocked, then locks again to store the result.
 */
#include "app/web/site.h"

#include <algorithm>

#include "app/base/log.h"

namespace corvale::site {

KnownRobots::KnownRobots(List list, Clock& clock, double ttl) : list_(std::move(list)), clock_(clock), ttl_(ttl) {}

std::vector<std::string> KnownRobots::get() {
  const double now = clock_.monotonic();
  std::uint64_t generation = 0;
  {
    std::lock_guard lock(mutex_);
    // With a ttl of 5, a list stamped 100.0 is served until just before 105.0.
    if (read_at_ && now - *read_at_ < ttl_ && now >= *read_at_) return serials_;
    // Another caller is already reading, so the old list will do. Without a stamp, on first use or
    // after forget(), each caller reads for itself.
    if (refreshing_ && read_at_) return serials_;
    refreshing_ = true;
    generation = generation_;
  }
  reads_.fetch_add(1);
  std::vector<std::string> serials;
  try {
    serials = list_ ? list_() : std::vector<std::string>{};
  } catch (const std::exception& e) {
    log::named<"handler">()->error("could not list recorded robots: {}", e.what());
    std::lock_guard lock(mutex_);
    refreshing_ = false;
    // Clearing the stamp makes the next get() try again.
    read_at_.reset();
    return {};
  }
  std::lock_guard lock(mutex_);
  refreshing_ = false;
  // A forget() during the read moved generation_, so this result may predate the change: it is
  // answered but not kept.
  if (generation == generation_) {
    serials_ = serials;
    read_at_ = now;
  }
  return serials;
}

bool KnownRobots::contains(std::string_view serial) {
  const auto serials = get();
  return std::find(serials.begin(), serials.end(), serial) != serials.end();
}

void KnownRobots::forget() {
  std::lock_guard lock(mutex_);
  read_at_.reset();
  ++generation_;
}

Site::Site(config::LiveSettings& settings, services::Services& services, KnownRobots::List list_serials,
           std::filesystem::path data_dir, ServeOptions options, Clock& clock)
    : settings(settings),
      services(services),
      clock(clock),
      data_dir(std::move(data_dir)),
      options(std::move(options)),
      sessions(clock),
      attempts(clock),
      known_robots(std::move(list_serials), clock) {}

mapping::View Site::args_for(const std::optional<std::string>& serial, std::optional<double> since,
                             std::optional<double> until) const {
  mapping::View view;
  view.db = database;
  view.serial = serial ? serial : options.serial;
  view.session = options.session;
  view.since = since;
  view.until = until;
  view.cell_size = options.cell_size.value_or(settings.read([](const config::Settings& s) { return s.cell_size; }));
  view.min_samples = options.min_samples;
  view.path_points = options.path_points;
  view.title = options.title;
  return view;
}

int Site::https_port() const {
  const auto configured = settings.read([](const config::Settings& s) { return s.https_port; });
  // A setting of 0 means unset: web port 8080 then gives 8081.
  return configured != 0 ? static_cast<int>(configured) : web_port.load() + 1;
}

}  // namespace corvale::site
