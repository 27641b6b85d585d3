// The network half of the weather module: one observation from the owner's station, from the
// National Weather Service with NOAA's radar rain estimate, or from MET Norway's forecast, and
// the cache files of the last two (the nearest station, the day's forecast rain by hour).
#include <sys/stat.h>

#include <cmath>
#include <numbers>

#include "app/base/ascii_text.h"
#include "app/base/clock.h"
#include "app/base/json_text.h"
#include "app/base/num_text.h"
#include "app/base/unicode.h"
#include "app/outside/cache_file.h"
#include "app/outside/weather.h"
#include "app/outside/weather_parts.h"

namespace corvale::weather {
namespace {

using parts::number;
using parts::number_at;

constexpr std::string_view GEO_JSON = "application/geo+json";
// Half the width of the Web Mercator plane in metres: longitude 180 lands on this x, longitude
// -180 on its negative.
constexpr double WEB_MERCATOR_HALF = 20037508.34;

// A failed write is swallowed, so a full disk or a missing directory costs only the cache entry
// and the caller still returns its result.
void write_json_file(const std::filesystem::path& path, const Json& value) {
  try {
    cache_file::write_whole(path, json_text::spaced(value));
  } catch (const std::exception&) {
    // A cache that could not be written is fetched or summed again next time.
  }
}

// Seconds between the file's last modification and `now`, which must therefore be Unix time. A
// path that cannot be examined, such as one that does not exist yet, gives absent rather than an
// age of 0, which would pass for fresh.
std::optional<double> file_age(const std::filesystem::path& path, double now) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return std::nullopt;
  return now - (static_cast<double>(info.st_mtim.tv_sec) + static_cast<double>(info.st_mtim.tv_nsec) / 1e9);
}

// A field of an NWS observation: the `value` inside its object, or the entry itself.
std::optional<double> nws_value(const Json& properties, std::string_view key) {
  // An object whose `value` is missing or null gives absent, as does a missing key, so callers
  // need no separate test for a sensor that reports nothing.
  const Json& entry = member_or_null(properties, key);
  return number(entry.is_object() ? member_or_null(entry, "value") : entry);
}

std::optional<double> divided(std::optional<double> x, double by) {
  return x ? std::optional<double>(*x / by) : std::nullopt;
}

// An absent value leaves the key out of the observation altogether, so a reading that was not made
// is never mistaken for a 0.
void put(Json& observation, std::string_view key, std::optional<double> value) {
  if (value) observation[std::string(key)] = *value;
}

std::string four_decimals(double x) { return num_text::fixed(x, 4); }

http_client::Request nws_request(std::string url) {
  http_client::Request request;
  request.url = std::move(url);
  request.headers = {{"Accept", std::string(GEO_JSON)}, {"User-Agent", "corvale"}};
  return request;
}

// Only the beginning is tested, and in lower case. It guards the one address that is taken from a
// reply instead of being built from the configured hosts.
bool web_address(const std::string& url) { return url.starts_with("https://") || url.starts_with("http://"); }

}  // namespace

Fetcher::Fetcher(http_client::Options options) : client_(std::move(options)) {}

// Folds every ordinary failure into absent: an exception while sending, a status outside 200 to
// 299, or a body that does not parse. The callers can then give up with one test and cannot tell
// these cases apart.
std::optional<Json> Fetcher::get_json(http_client::Request request) {
  try {
    const http_client::Response response = client_.send(request);
    if (response.status < 200 || response.status >= 300) return std::nullopt;
    return response.json();
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// Picks the source by its trimmed, lower-case name, an empty one meaning the owner's station. The
// outer catch covers what the source methods may throw outside get_json, so a failure reaches the
// caller as absent.
std::optional<Json> Fetcher::fetch(const Ask& ask, std::optional<double> now) {
  try {
    std::string source = ascii_text::lower(unicode::trim(ask.source));
    if (source.empty()) source = "tempest";
    if (source == "tempest") return tempest(ask);
    if (source != "noaa" && source != "metno") return std::nullopt;
    // noaa and metno dereference both coordinates without a test, so this check must come before
    // them. The owner's station is found by its id and needs neither.
    if (!ask.latitude || !ask.longitude) return std::nullopt;
    // The time is settled once, so the age of the station cache, the fallback timestamp and the
    // hour of the rain sum all rest on the same instant.
    const double at = parts::now_or_clock(now);
    return source == "noaa" ? noaa(ask, at) : metno(ask, at);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

std::optional<Json> Fetcher::tempest(const Ask& ask) {
  const std::string station = unicode::trim(ask.station_id);
  const std::string token = unicode::trim(ask.token);
  // Both are needed for the request, so nothing is sent when either is blank after trimming.
  if (station.empty() || token.empty()) return std::nullopt;
  http_client::Request request;
  request.url = ask.hosts.tempest + std::string(TEMPEST_PATH) + http_client::url_encode(station);
  request.query = {{"token", token}};
  // Asked past any edge copy, so the latest observation comes back.
  request.headers = {{"Cache-Control", "no-cache"}, {"Pragma", "no-cache"}, {"User-Agent", "corvale-weather"}};
  // The caller's timeout can shorten this request but not stretch it beyond the station's own
  // limit.
  request.timeout = std::min(TEMPEST_TIMEOUT_S, ask.timeout);
  const std::optional<Json> reply = get_json(std::move(request));
  if (!reply) return std::nullopt;
  const Json& obs = member_or_null(*reply, "obs");
  // An offline station or a wrong token answers without observations.
  if (!obs.is_array() || obs.empty() || !obs[0].is_object()) return std::nullopt;
  // The station's entry is passed on as it came, whereas noaa and metno build an object with the
  // same kind of keys.
  return obs[0];
}

// Finds the station in two steps: the point's reply names a list of stations, and the first entry
// of that list is taken. A cached answer that is young enough saves both requests.
std::optional<std::string> Fetcher::nws_station(const Ask& ask, double lat, double lon, double now) {
  std::optional<std::filesystem::path> cached;
  if (ask.cache_dir) {
    // The place is part of the file name, so other coordinates get their own file. Latitude
    // 40.71277 and longitude -74.00597 give nws-station-40.713_-74.006.json, shared by all places
    // that round to the same three decimals.
    cached = *ask.cache_dir / ("nws-station-" + num_text::fixed(lat, 3) + "_" + num_text::fixed(lon, 3) + ".json");
    const std::optional<double> age = file_age(*cached, now);
    const Json kept = json_text::parse_file(*cached).value_or(nullptr);
    const Json& station = member_or_null(kept, "station");
    // A missing, old, unreadable or empty entry falls through to the requests below, which replace
    // it if they succeed.
    if (age && *age < STATION_TRUST_S && station.is_string() && !station.get<std::string>().empty()) {
      return station.get<std::string>();
    }
  }
  const std::optional<Json> point =
      get_json(nws_request(ask.hosts.nws + "/points/" + four_decimals(lat) + "," + four_decimals(lon)));
  if (!point) return std::nullopt;
  const Json& list_url = member_or_null(member_or_null(*point, "properties"), "observationStations");
  // The next request goes to wherever the reply points, so anything but a web address ends the
  // search here.
  if (!list_url.is_string() || !web_address(list_url.get<std::string>())) return std::nullopt;
  const std::optional<Json> stations = get_json(nws_request(list_url.get<std::string>()));
  if (!stations) return std::nullopt;
  const Json& features = member_or_null(*stations, "features");
  if (!features.is_array() || features.empty()) return std::nullopt;
  const Json& id = member_or_null(member_or_null(features[0], "properties"), "stationIdentifier");
  if (!id.is_string() || id.get<std::string>().empty()) return std::nullopt;
  // Written only once an identifier has been found, so a failed lookup is not remembered and the
  // next call asks again.
  if (cached) write_json_file(*cached, Json{{"station", id}});
  return id.get<std::string>();
}

std::optional<double> Fetcher::mrms_rain_mm(const Ask& ask, double lat, double lon) {
  // Projects degrees to Web Mercator metres, the plane named by the spatial reference in the query
  // below; the two must change together. Longitude -90 gives x = -10018754.17. Latitude 0 gives
  // tan(45°) = 1, whose logarithm is 0, so y = 0; latitude 45 gives a y of about 5621521.
  const double x = lon * WEB_MERCATOR_HALF / 180.0;
  const double y = std::log(std::tan((90.0 + lat) * std::numbers::pi / 360.0)) / (std::numbers::pi / 180.0) *
                   WEB_MERCATOR_HALF / 180.0;
  http_client::Request request;
  request.url = ask.hosts.mrms + std::string(MRMS_IDENTIFY_PATH);
  request.query = {{"geometry", json_text::compact(Json{{"x", x}, {"y", y}, {"spatialReference", {{"wkid", 102100}}}})},
                   {"geometryType", "esriGeometryPoint"},
                   {"returnGeometryOnly", "false"},
                   {"f", "json"}};
  request.headers = {{"User-Agent", "corvale"}};
  const std::optional<Json> reply = get_json(std::move(request));
  if (!reply) return std::nullopt;
  const Json& values = member_or_null(member_or_null(*reply, "properties"), "Values");
  const Json& items = member_or_null(member_or_null(*reply, "catalogItems"), "features");
  // The values come in the order of the catalogue items, which is not fixed: the 24-hour
  // window is found by its name, and a count that does not match names nothing safely.
  if (!values.is_array() || values.empty() || !items.is_array() || items.size() != values.size()) return std::nullopt;
  for (std::size_t i = 0; i < items.size(); ++i) {
    const Json& name = member_or_null(member_or_null(items[i], "attributes"), "name");
    if (!name.is_string()) continue;
    // The name is raised to upper case first, so its spelling in the catalogue may vary. Index i
    // then picks the value that belongs to this item.
    if (!ascii_text::upper(name.get_ref<const std::string&>()).ends_with("_QPE_24H")) continue;
    // A value may arrive as text or as a number. Either "0.5" or 0.5 inches becomes 12.7 mm.
    std::optional<double> inches =
        values[i].is_string() ? num_text::parse_real(values[i].get<std::string>()) : number(values[i]);
    // The first item with the right name decides: if its value cannot be read the answer is
    // absent, and later items are not tried.
    return inches ? std::optional<double>(*inches * MM_PER_INCH) : std::nullopt;
  }
  return std::nullopt;
}

// Needs both coordinates set, which fetch checks. The station and its latest observation are
// required, while a missing rain estimate only leaves the rain out.
std::optional<Json> Fetcher::noaa(const Ask& ask, double now) {
  const double lat = *ask.latitude;
  const double lon = *ask.longitude;
  const std::optional<std::string> station = nws_station(ask, lat, lon, now);
  if (!station) return std::nullopt;  // outside the National Weather Service's coverage
  const std::optional<Json> latest =
      get_json(nws_request(ask.hosts.nws + "/stations/" + http_client::url_encode(*station) + "/observations/latest"));
  if (!latest) return std::nullopt;
  const Json& properties = member_or_null(*latest, "properties");
  if (!properties.is_object()) return std::nullopt;
  // The nearest station often reports no precipitation at all; the radar estimate covers the yard.
  const std::optional<double> rain_mm = mrms_rain_mm(ask, lat, lon);

  const Json& stamp = member_or_null(properties, "timestamp");
  const std::optional<double> measured = stamp.is_string() ? parse_instant(stamp.get<std::string>()) : std::nullopt;
  const std::optional<double> temperature = nws_value(properties, "temperature");
  std::optional<double> feels;
  // Takes the first figure that is present and not 0, in this order. With no heat index, a wind
  // chill of -4 and an air temperature of 1, the result is -4.
  for (std::string_view key : {"heatIndex", "windChill", "temperature"}) {
    std::optional<double> value = nws_value(properties, key);
    if (value && *value != 0.0) {
      feels = value;
      break;
    }
  }
  // The loop passes over an air temperature of exactly 0, so it is brought back here; without this
  // line a reading at freezing point could lose its felt value.
  if (!feels) feels = temperature;
  std::optional<double> pressure = nws_value(properties, "barometricPressure");
  if (!pressure) pressure = nws_value(properties, "seaLevelPressure");

  Json observation = Json::object();
  // An observation without a readable timestamp is dated to the moment of the fetch.
  observation["timestamp"] = measured.value_or(now);
  put(observation, "air_temperature", temperature);
  put(observation, "feels_like", feels);
  put(observation, "relative_humidity", nws_value(properties, "relativeHumidity"));
  // Dividing by 3.6 turns kilometres per hour into metres per second: 36 becomes 10.
  put(observation, "wind_avg", divided(nws_value(properties, "windSpeed"), 3.6));
  put(observation, "wind_gust", divided(nws_value(properties, "windGust"), 3.6));
  put(observation, "wind_direction", nws_value(properties, "windDirection"));
  // Pascals become hectopascals: 101325 gives 1013.25.
  put(observation, "sea_level_pressure", divided(pressure, 100.0));
  put(observation, "precip_accum_local_day", rain_mm);
  observation["_source"] = "noaa";
  observation["_station"] = *station;
  // Tells a radar estimate of 0 mm from no estimate at all, since in the second case the rain key
  // is missing.
  observation["_rain_covered"] = rain_mm.has_value();
  observation["_attribution"] = NOAA_ATTRIBUTION;
  return observation;
}

// Reads the first step of the forecast as the present weather. Coordinates must be set, as for
// noaa.
std::optional<Json> Fetcher::metno(const Ask& ask, double now) {
  http_client::Request request;
  request.url = ask.hosts.metno + std::string(METNO_PATH);
  request.query = {{"lat", four_decimals(*ask.latitude)}, {"lon", four_decimals(*ask.longitude)}};
  // The service refuses clients that do not say who they are.
  request.headers = {{"User-Agent", "corvale/weather " + ask.hosts.contact}};
  const std::optional<Json> reply = get_json(std::move(request));
  if (!reply) return std::nullopt;
  const Json& series = member_or_null(member_or_null(*reply, "properties"), "timeseries");
  if (!series.is_array() || series.empty() || !series[0].is_object()) return std::nullopt;
  const Json& step = series[0];
  const Json& time = member_or_null(step, "time");
  const std::optional<double> at = time.is_string() ? parse_instant(time.get<std::string>()) : std::nullopt;
  const Json& data = member_or_null(step, "data");
  const Json& details = member_or_null(member_or_null(data, "instant"), "details");
  const std::optional<double> hour_mm =
      number_at(member_or_null(member_or_null(data, "next_1_hours"), "details"), "precipitation_amount");
  // A step without a gust figure reports the mean wind as its gust, so the field is missing only
  // when both are.
  std::optional<double> gust = number_at(details, "wind_speed_of_gust");
  if (!gust) gust = number_at(details, "wind_speed");

  Json observation = Json::object();
  observation["timestamp"] = at.value_or(now);
  put(observation, "air_temperature", number_at(details, "air_temperature"));
  // No felt temperature is read from this source, so the air temperature fills both fields.
  put(observation, "feels_like", number_at(details, "air_temperature"));
  put(observation, "relative_humidity", number_at(details, "relative_humidity"));
  put(observation, "wind_avg", number_at(details, "wind_speed"));
  put(observation, "wind_gust", gust);
  put(observation, "wind_direction", number_at(details, "wind_from_direction"));
  put(observation, "sea_level_pressure", number_at(details, "air_pressure_at_sea_level"));
  put(observation, "uv", number_at(details, "ultraviolet_index_clear_sky"));
  // A forecast says what falls in the coming hour, so the day's rain is summed here by hour.
  observation["precip_accum_local_day"] = accumulate_rain(ask.cache_dir, hour_mm, now);
  observation["_source"] = "metno";
  observation["_forecast"] = true;
  observation["_attribution"] = METNO_ATTRIBUTION;
  return observation;
}

// Keeps one figure per local hour in a small file and returns the day's sum. A poll of 1.2 mm at
// 14:05, one of 0.8 at 14:40 and one of 0.5 at 15:10 give 1.3, because the second replaces the
// first. Hours without a poll add nothing, and an absent figure leaves the sum as it was.
double accumulate_rain(const std::optional<std::filesystem::path>& cache_dir, std::optional<double> hour_mm,
                       std::optional<double> now) {
  // With nowhere to keep earlier hours, the coming hour's figure is all that can be reported.
  if (!cache_dir) return hour_mm.value_or(0.0);
  const double at = parts::now_or_clock(now);
  const std::string today = local_time_text(at, "%Y-%m-%d");
  const std::filesystem::path path = *cache_dir / std::string(RAIN_FILE);
  Json kept = json_text::parse_file(path).value_or(nullptr);
  // A missing or damaged file and one from another day are treated alike: the sum starts again
  // from nothing, which is also how the total resets after local midnight.
  if (!kept.is_object() || member_or_null(kept, "day") != today || !member_or_null(kept, "hours").is_object()) {
    kept = Json{{"day", today}, {"hours", Json::object()}};
  }
  // Two polls in one hour count once: the newer figure for the hour wins.
  if (hour_mm) kept["hours"][local_time_text(at, "%Y-%m-%dT%H")] = *hour_mm;
  write_json_file(path, kept);
  double total = 0.0;
  // Summed from memory and not from the file, so the total holds even when the write above failed.
  // An entry that is not a number counts as 0.
  for (const auto& [hour, mm] : kept["hours"].items()) total += number(mm).value_or(0.0);
  // Rounding removes the residue of binary addition: 0.1 + 0.2 is reported as 0.3.
  return num_text::round_half_even(total, 2);
}

}  // namespace corvale::weather
