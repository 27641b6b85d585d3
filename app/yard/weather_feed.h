// The server's weather: the newest observation of the switched-on source with the owner's
// units, where the yard is for the public sources, one pass of the weather loop (fetch, keep,
// file a new reading into the store) and the settings page's source test. Requests read the
// kept observation and never wait for a weather service. Safe from any thread; the store,
// settings and clock must outlive it. pass() and test() report failures only in the log.
#pragma once

#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "app/base/clock.h"
#include "app/base/json.h"
#include "app/outside/weather.h"
#include "app/settings/config_live.h"
#include "app/store/record_store.h"
#include "app/yard/pending_services.h"

namespace corvale::weather_feed {

// The yard's middle is worked out again after this long.
inline constexpr double LOCATION_TTL_S = 3600.0;
inline constexpr double PASS_EVERY_S = 60.0;

inline constexpr std::string_view NO_LOCATION_ERROR =
    "Corvale does not know where the yard is yet. It works that out from the robot's own positions, usually "
    "after a job or two.";

// One observation of a source as asked; absent is no reading this time.
using Fetch = std::function<std::optional<Json>(const weather::Ask& ask)>;

struct FeedParts {
  storage::RecordStore& store;
  config::LiveSettings& settings;
  Clock& clock;
  std::filesystem::path data_dir;  // where the sources keep their cache files
  // The bounds of the first watched robot's yard, or absent.
  std::function<std::optional<pending::Bounds>()> yard_bounds;
  Fetch fetch;
};

struct Place {
  std::optional<double> latitude;
  std::optional<double> longitude;
};

class WeatherFeed {
 public:
  explicit WeatherFeed(FeedParts parts);
  WeatherFeed(const WeatherFeed&) = delete;
  WeatherFeed& operator=(const WeatherFeed&) = delete;

  // One pass of the loop over fresh settings: with the source on, fetch and keep its
  // observation and file a reading that has a temperature, is current and is new; with it
  // off, keep none. Never throws.
  void pass();

  // The display reading of the kept observation in the kept units.
  Json now() const;

  // The settings page's test of a source with the values typed (`source`, `station_id`,
  // `token`, `units`; a blank token uses the stored one): one fresh reading, nothing kept.
  Json test(const Json& body);

  // The yard's middle: kept for LOCATION_TTL_S once known, else worked out from the bounds.
  Place location();

  // Whether the settings switch a source on.
  bool source_on() const;
  // The recorded rain of the source on by local day, over the `days_back` days before `now`;
  // absent when the weather is off or the recording cannot be read (logged).
  std::optional<weather::DailyRain> recent_rain(double now, int days_back);

 private:
  weather::Ask ask_for(const config::Settings& settings, const std::string& source, const Place& place) const;

  FeedParts parts_;
  mutable std::mutex mutex_;  // the observation and units, replaced together
  std::optional<Json> observation_;
  std::string units_ = "f";
  std::optional<Json> last_filed_;  // the timestamp of the last reading filed into the store
  std::mutex place_mutex_;
  Place place_;
  double place_at_ = 0.0;
};

}  // namespace corvale::weather_feed
