// Live weather from one of three sources, normalised into one observation shape (the Tempest
// station's keys, plus `_source`, `_station`, `_rain_covered`, `_forecast` and `_attribution`
// from the public ones), and the display reading every page and the recorded samples use.
// fetch() never throws: any network or parse failure is an absent observation. Everything is
// safe from any thread; the cache files are replaced whole, so concurrent fetches never leave
// a partial file.
#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/base/http_client.h"
#include "app/base/json.h"
#include "app/settings/config.h"
#include "app/store/sqlite_row.h"

namespace corvale::weather {

// A station that went offline keeps returning its last observation, which must not look
// current; the public sources update far less often.
inline constexpr double TEMPEST_STALE_S = 300.0;
inline constexpr double PUBLIC_STALE_S = 5400.0;
inline constexpr double TEMPEST_TIMEOUT_S = 12.0;
inline constexpr double FETCH_TIMEOUT_S = 15.0;
// The nearest NWS station of a place barely ever changes.
inline constexpr double STATION_TRUST_S = 2592000.0;
// Without a reading this recent the day's rain cannot be judged.
inline constexpr double RAIN_FRESH_WITHIN_S = 10800.0;
inline constexpr double MM_PER_INCH = 25.4;

inline constexpr std::string_view NOAA_ATTRIBUTION = "Weather data from NOAA / National Weather Service";
inline constexpr std::string_view METNO_ATTRIBUTION = "Weather data from MET Norway";
inline constexpr std::string_view RAIN_FILE = "weather-rain.json";

inline constexpr std::string_view TEMPEST_PATH = "/swd/rest/observations/station/";
inline constexpr std::string_view MRMS_IDENTIFY_PATH = "/raster/rest/services/obs/mrms_qpe/ImageServer/identify";
inline constexpr std::string_view METNO_PATH = "/weatherapi/locationforecast/2.0/compact";

// Where each service answers ("https://host", no trailing slash), from the settings.
struct Hosts {
  std::string tempest;
  std::string nws;
  std::string mrms;
  std::string metno;
  std::string contact;  // the product's web address, which MET Norway wants in the User-Agent
};
Hosts hosts_from(const config::Settings& settings);

// The active source and whether it is switched on.
struct Choice {
  std::string source;
  bool on = false;
  bool operator==(const Choice&) const = default;
};

// "noaa" or "metno" as set; "off"; anything else is the station, on only with both its id and
// token, so installs from before the source picker keep working.
Choice choose(const config::Settings& settings);

// The key readings are stored and read under: the station id for the own station (a replaced
// station stays apart in the history), else the source name.
std::string filed_under(std::string_view source, std::string_view station_id);

struct Ask {
  std::string source;  // trimmed and lower-cased here; empty means the station
  std::string station_id;
  std::string token;
  std::optional<double> latitude;
  std::optional<double> longitude;
  std::optional<std::filesystem::path> cache_dir;  // no cache files without one
  double timeout = FETCH_TIMEOUT_S;
  Hosts hosts;
};

// Reaches the three services through one HTTP session.
class Fetcher {
 public:
  explicit Fetcher(http_client::Options options = {});
  Fetcher(const Fetcher&) = delete;
  Fetcher& operator=(const Fetcher&) = delete;

  // One observation, or absent: station offline, outside coverage, network down, no location
  // for a public source, an unknown source. `now` stands in for the clock (tests).
  std::optional<Json> fetch(const Ask& ask, std::optional<double> now = std::nullopt);

 private:
  std::optional<Json> tempest(const Ask& ask);
  std::optional<Json> noaa(const Ask& ask, double now);
  std::optional<Json> metno(const Ask& ask, double now);
  std::optional<std::string> nws_station(const Ask& ask, double lat, double lon, double now);
  std::optional<double> mrms_rain_mm(const Ask& ask, double lat, double lon);
  // The JSON of a 2xx answer; absent on any failure.
  std::optional<Json> get_json(http_client::Request request);

  http_client::Client client_;
};

// The display reading of an observation in the owner's units: "f" is imperial (°F, mph,
// inches), anything beginning with "c" metric (°C, km/h, mm). No observation: only
// `available`, false.
Json reading(const std::optional<Json>& observation, std::string_view units = "f",
             std::optional<double> now = std::nullopt);

struct DailyRain {
  std::map<std::string, double> inches;  // local "YYYY-MM-DD" to the day's rain
  bool fresh = false;                    // the newest row is recent enough to judge by
};

// The day totals of recorded rows carrying `ts`, `rain` and `units` (absent: "f"). Rain is
// stored as the day's running total, so a day's figure is the largest recorded that day.
DailyRain daily_rain(const sqlite::Rows& rows, std::optional<double> now = std::nullopt,
                     double fresh_within_s = RAIN_FRESH_WITHIN_S);

// The day's millimetres so far from hourly forecast figures kept in weather-rain.json: this
// hour's figure replaces what the hour held, a new local day starts over. Without a cache
// folder the hour's figure itself (0 when absent).
double accumulate_rain(const std::optional<std::filesystem::path>& cache_dir, std::optional<double> hour_mm,
                       std::optional<double> now = std::nullopt);

// Seconds since the epoch of an ISO 8601 instant ("2026-08-04T13:53:00+00:00", "…Z", with or
// without fractional seconds); absent when unreadable or without a zone.
std::optional<double> parse_instant(std::string_view text);

}  // namespace corvale::weather
