/*
 * Fetches weather in a loop pass, keeps the newest observation for requests and files new readings
 * into the store. A pass publishes the observation with its units first and files afterwards, so a
 * store failure does not hide the weather from now(). The settings test uses the same fetch and
 * location but leaves the kept observation alone. Separate mutexes guard the observation and the
 * place, and neither is held during a fetch, a store write or the bounds lookup.
 */
#include "app/yard/weather_feed.h"

#include "app/base/ascii_text.h"
#include "app/base/log.h"
#include "app/base/unicode.h"
#include "app/store/reads/weather.h"

namespace corvale::weather_feed {
namespace {

// Anything but a string counts as blank: the number 42 gives "", while the string " 42 " gives
// "42".
std::string text_of(const Json& body, std::string_view key) {
  const Json& value = member_or_null(body, key);
  return value.is_string() ? unicode::trim(value.get<std::string>()) : "";
}

bool needs_location(const std::string& source) { return source == "noaa" || source == "metno"; }

}  // namespace

WeatherFeed::WeatherFeed(FeedParts parts) : parts_(std::move(parts)) {}

weather::Ask WeatherFeed::ask_for(const config::Settings& settings, const std::string& source,
                                  const Place& place) const {
  weather::Ask ask;
  ask.source = source;
  ask.station_id = settings.weather_station_id;
  ask.token = settings.weather_token;
  ask.latitude = place.latitude;
  ask.longitude = place.longitude;
  ask.cache_dir = parts_.data_dir;
  ask.hosts = weather::hosts_from(settings);
  return ask;
}

void WeatherFeed::pass() {
  try {
    const config::Settings settings = parts_.settings.copy();
    const std::string units = settings.weather_units.empty() ? "f" : settings.weather_units;
    const weather::Choice choice = weather::choose(settings);
    std::optional<Json> observation;
    if (choice.on) {
      // For tempest the ask goes out without coordinates, which spares working out the yard
      // bounds.
      const Place place = choice.source == "tempest" ? Place{} : location();
      observation = parts_.fetch(ask_for(settings, choice.source, place));
    }
    {
      std::lock_guard lock(mutex_);
      // An absent result also replaces the old observation, whether the source is off or gave
      // nothing. A fetch that throws skips this block, so the previous observation and units stay.
      observation_ = observation;
      units_ = units;
    }
    if (!observation) return;
    const Json shown = weather::reading(observation, units, parts_.clock.wall());
    const Json& stamp = shown["timestamp"];
    if (member_or_null(shown, "temp").is_null() || shown["stale"].get<bool>()) return;
    {
      std::lock_guard lock(mutex_);
      // The stamp starts out absent, which equals no timestamp, so the first usable reading after
      // a start is filed.
      if (last_filed_ == stamp) return;  // the source has not measured anything new
    }
    try {
      parts_.store.add_weather(parts_.clock.wall(), weather::filed_under(choice.source, settings.weather_station_id),
                               units, shown);
      std::lock_guard lock(mutex_);
      // Set only once the write has succeeded; after a failure the next pass tries the same
      // reading again.
      last_filed_ = stamp;
    } catch (const std::exception& error) {
      log::named<"weather">()->debug("weather record failed: {}", error.what());
    }
  } catch (const std::exception& error) {
    log::named<"weather">()->debug("weather refresh failed: {}", error.what());
  }
}

Json WeatherFeed::now() const {
  std::optional<Json> observation;
  std::string units;
  {
    std::lock_guard lock(mutex_);
    observation = observation_;
    units = units_;
  }
  return weather::reading(observation, units, parts_.clock.wall());
}

Json WeatherFeed::test(const Json& body) {
  const config::Settings settings = parts_.settings.copy();
  std::string source = ascii_text::lower(text_of(body, "source"));
  if (source.empty()) source = "tempest";
  Place place;
  if (needs_location(source)) {
    place = location();
    if (!place.latitude || !place.longitude) {
      return Json{{"available", false}, {"reason", "no-location"}, {"error", NO_LOCATION_ERROR}};
    }
  }
  weather::Ask ask = ask_for(settings, source, place);
  // A blank station id replaces the stored one, unlike a blank token, which leaves the stored
  // token in the ask.
  ask.station_id = text_of(body, "station_id");
  if (std::string typed = text_of(body, "token"); !typed.empty()) ask.token = typed;
  std::string units = text_of(body, "units");
  if (units.empty()) units = "f";
  std::optional<Json> observation;
  try {
    observation = parts_.fetch(ask);
  } catch (const std::exception& error) {
    log::named<"weather">()->debug("weather test failed: {}", error.what());
  }
  return weather::reading(observation, units, parts_.clock.wall());
}

bool WeatherFeed::source_on() const { return weather::choose(parts_.settings.copy()).on; }

std::optional<weather::DailyRain> WeatherFeed::recent_rain(double now, int days_back) {
  const config::Settings settings = parts_.settings.copy();
  const weather::Choice choice = weather::choose(settings);
  if (!choice.on) return std::nullopt;
  try {
    // Must use the same source and station name as pass() files under, or no rows match. With
    // days_back 7 the range starts 604800 s before now.
    const storage::Rows rows = storage::reads::rain_since(
        parts_.store, weather::filed_under(choice.source, settings.weather_station_id), now - days_back * 86400.0);
    return weather::daily_rain(rows, now);
  } catch (const std::exception& error) {
    log::named<"weather">()->debug("could not read the recorded rain: {}", error.what());
    return std::nullopt;
  }
}

Place WeatherFeed::location() {
  const double now = parts_.clock.wall();
  {
    std::lock_guard lock(place_mutex_);
    // Only a known place is reused; an unknown one is looked up again on each call. A place kept
    // at 1000 s serves until just before 4600 s.
    if (place_.latitude && now - place_at_ < LOCATION_TTL_S) return place_;
  }
  Place place;
  try {
    if (std::optional<pending::Bounds> bounds = parts_.yard_bounds ? parts_.yard_bounds() : std::nullopt) {
      // The middle is the mean of opposite edges: south 40 and north 42 give latitude 41.
      place = Place{(bounds->a + bounds->b) / 2.0, (bounds->c + bounds->d) / 2.0};
    }
  } catch (const std::exception& error) {
    log::named<"weather">()->debug("could not locate the yard for weather: {}", error.what());
  }
  std::lock_guard lock(place_mutex_);
  // A failed lookup overwrites an expired place too, so the caller gets no coordinates rather than
  // old ones.
  place_ = place;
  place_at_ = now;
  return place;
}

}  // namespace corvale::weather_feed
