// The pure half of the weather module: which source is on, where readings are filed, the
// display reading, the day totals of recorded rain and ISO instants.
#include "app/outside/weather.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <ctime>

#include "app/base/ascii_text.h"
#include "app/base/clock.h"
#include "app/base/num_text.h"
#include "app/base/unicode.h"
#include "app/outside/weather_parts.h"

namespace corvale::weather {

namespace parts {

// Converts loosely typed weather data into safe display values, day totals and timestamps, without
// any network or disk access. The helpers in parts turn a missing, non-numeric or non-finite value
// into an absent one, and reading then decides field by field whether absent becomes null, zero or
// stale. Settings pass through choose, whose source name filed_under turns into a storage key.
// Functions that judge age accept a `now` and use the system clock without one.
std::optional<double> number(const Json& value) {
  if (!value.is_number()) return std::nullopt;
  const double x = value.get<double>();
  return std::isfinite(x) ? std::optional<double>(x) : std::nullopt;
}

std::optional<double> number_at(const Json& object, std::string_view key) {
  return number(member_or_null(object, key));
}

double now_or_clock(std::optional<double> now) { return now ? *now : system_clock().wall(); }

}  // namespace parts

namespace {

using parts::number_at;

// Any name other than the two public sources gets the station's limit: 300 s against 5400 s, which
// is 90 minutes.
double stale_limit(std::string_view source) {
  return source == "noaa" || source == "metno" ? PUBLIC_STALE_S : TEMPEST_STALE_S;
}

// Halves go to the even neighbour, so 2.5 gives 2 and 3.5 gives 4. The cast makes the JSON value
// an integer.
Json whole(double x) { return static_cast<std::int64_t>(num_text::round_half_even(x, 0)); }

// Absent stays null, because 0 would be a believable temperature. In imperial units 21.5 °C
// becomes 70.7 and is shown as 71.
Json temperature(std::optional<double> celsius, bool metric) {
  if (!celsius) return nullptr;
  return whole(metric ? *celsius : *celsius * 9.0 / 5.0 + 32.0);
}

std::string text_at(const Json& object, std::string_view key) {
  const Json& value = member_or_null(object, key);
  return value.is_string() ? value.get<std::string>() : "";
}

}  // namespace

Hosts hosts_from(const config::Settings& settings) {
  return Hosts{settings.weather_tempest_url, settings.weather_nws_url, settings.weather_mrms_url,
               settings.weather_metno_url, std::string(config::WEB_URL)};
}

Choice choose(const config::Settings& settings) {
  // Trimming and lower-casing let a setting such as " NOAA " match.
  const std::string source = ascii_text::lower(unicode::trim(settings.weather_source));
  if (source == "noaa" || source == "metno") return {source, true};
  if (source == "off") return {"off", false};
  return {"tempest", !settings.weather_station_id.empty() && !settings.weather_token.empty()};
}

// The comparison is exact, so pass the source as choose returns it, trimmed and in lower case.
std::string filed_under(std::string_view source, std::string_view station_id) {
  return std::string(source == "tempest" ? station_id : source);
}

Json reading(const std::optional<Json>& observation, std::string_view units, std::optional<double> now) {
  if (!observation || !observation->is_object()) return Json{{"available", false}};
  const Json& obs = *observation;
  std::string source = text_at(obs, "_source");
  if (source.empty()) source = "tempest";
  const std::optional<double> timestamp = number_at(obs, "timestamp");
  const double at = timestamp.value_or(0.0);
  // An observation without a readable timestamp is stale whatever the clock says; the 0 in `at` is
  // then never used.
  const bool stale = !timestamp || parts::now_or_clock(now) - at > stale_limit(source);
  // Only the first letter counts, in either case, so "c" and "Celsius" are both metric. Empty
  // units are imperial.
  const bool metric = !units.empty() && std::tolower(static_cast<unsigned char>(units.front())) == 'c';
  // Converts metres per second: a wind of 5 becomes 18 km/h, or 11.185 mph, shown as 11.
  const double wind_factor = metric ? 3.6 : 2.237;
  const double rain_mm = number_at(obs, "precip_accum_local_day").value_or(0.0);
  const Json& covered = member_or_null(obs, "_rain_covered");
  const Json& forecast = member_or_null(obs, "_forecast");

  Json out;
  out["available"] = true;
  out["stale"] = stale;
  out["source"] = source;
  out["forecast"] = forecast.is_boolean() && forecast.get<bool>();
  out["attribution"] = text_at(obs, "_attribution");
  out["station"] = text_at(obs, "_station");
  // An explicit true or false in the observation wins. Without one, only the station's own rain
  // counts as measured.
  out["rainMeasured"] = covered.is_boolean() ? covered.get<bool>() : source == "tempest";
  out["metric"] = metric;
  out["tempUnit"] = metric ? "C" : "F";
  out["windUnit"] = metric ? "km/h" : "mph";
  out["rainUnit"] = metric ? "mm" : "in";
  out["temp"] = temperature(number_at(obs, "air_temperature"), metric);
  out["feels"] = temperature(number_at(obs, "feels_like"), metric);
  // From here on a missing number shows as 0, unlike the two temperatures above.
  out["humidity"] = whole(number_at(obs, "relative_humidity").value_or(0.0));
  out["wind"] = whole(number_at(obs, "wind_avg").value_or(0.0) * wind_factor);
  out["gust"] = whole(number_at(obs, "wind_gust").value_or(0.0) * wind_factor);
  out["windDir"] = whole(number_at(obs, "wind_direction").value_or(0.0));
  out["pressure"] = num_text::round_half_even(number_at(obs, "sea_level_pressure").value_or(0.0), 1);
  out["uv"] = whole(number_at(obs, "uv").value_or(0.0));
  out["solar"] = whole(number_at(obs, "solar_radiation").value_or(0.0));
  // The stored figure is in millimetres: 10 stays 10.0 in metric and becomes 0.39 in inches, where
  // the second decimal keeps light rain visible.
  out["rain"] = metric ? num_text::round_half_even(rain_mm, 1) : num_text::round_half_even(rain_mm / MM_PER_INCH, 2);
  // Copies the observation's own value, so its number type is kept. The key is read only when the
  // check above found a number there.
  out["timestamp"] = timestamp ? obs["timestamp"] : Json(0);
  return out;
}

DailyRain daily_rain(const sqlite::Rows& rows, std::optional<double> now, double fresh_within_s) {
  DailyRain result;
  std::optional<double> newest;
  for (const sqlite::Row& row : rows) {
    const std::optional<double> ts = row["ts"].real();
    const std::optional<double> rain = row["rain"].real();
    // A row lacking either figure is skipped whole, so it cannot make the result look fresh.
    if (!ts || !rain) continue;
    const sqlite::Value* stored_units = row.find("units");
    const std::string units = stored_units ? stored_units->text().value_or("f") : "f";
    // Any stored unit other than "f" is read as millimetres, so rows recorded under different
    // settings add up in inches.
    const double inches = units == "f" ? *rain : *rain / MM_PER_INCH;
    const std::string day = local_time_text(*ts, "%Y-%m-%d");
    auto [entry, added] = result.inches.emplace(day, inches);
    // Keeping the larger figure makes row order irrelevant: 0.10, 0.25 and 0.20 on one day give
    // 0.25.
    if (!added) entry->second = std::max(entry->second, inches);
    newest = std::max(newest.value_or(*ts), *ts);
  }
  // With no usable row the result is not fresh. A newest row exactly fresh_within_s old still is.
  result.fresh = newest && parts::now_or_clock(now) - *newest <= fresh_within_s;
  return result;
}

std::optional<double> parse_instant(std::string_view text) {
  // sscanf needs a terminated string, which a string_view does not promise, hence the copy.
  std::string s(unicode::trim(text));
  std::tm tm{};
  int consumed = 0;
  // %n stores the characters read without counting towards the 6 fields. Requiring 19 refuses
  // unpadded dates such as 2026-8-4, and fixes where the fraction or zone must start.
  if (std::sscanf(s.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d%n", &tm.tm_year, &tm.tm_mon, &tm.tm_mday, &tm.tm_hour, &tm.tm_min,
                  &tm.tm_sec, &consumed) != 6 ||
      consumed != 19) {
    return std::nullopt;
  }
  const int year = tm.tm_year;
  const int month = tm.tm_mon;
  // Second 60 is let through for leap seconds.
  if (month < 1 || month > 12 || tm.tm_mday < 1 || tm.tm_mday > 31 || tm.tm_hour > 23 || tm.tm_min > 59 ||
      tm.tm_sec > 60) {
    return std::nullopt;
  }
  // tm counts years from 1900 and months from 0, so August 2026 becomes 126 and 7.
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  std::size_t at = 19;
  double fraction = 0.0;
  if (at < s.size() && s[at] == '.') {
    double scale = 0.1;
    ++at;
    const std::size_t digits_from = at;
    while (at < s.size() && std::isdigit(static_cast<unsigned char>(s[at]))) {
      // Each digit weighs a tenth of the one before: ".25" adds 0.2 and then 0.05.
      fraction += (s[at] - '0') * scale;
      scale /= 10.0;
      ++at;
    }
    // A point with no digit after it makes the whole text unreadable.
    if (at == digits_from) return std::nullopt;
  }
  double offset = 0.0;
  const std::string_view zone = std::string_view(s).substr(at);
  if (zone == "Z" || zone == "z") {
    offset = 0.0;
  } else if (zone.size() == 6 && (zone[0] == '+' || zone[0] == '-') && zone[3] == ':') {
    for (std::size_t i : {1u, 2u, 4u, 5u}) {
      if (!std::isdigit(static_cast<unsigned char>(zone[i]))) return std::nullopt;
    }
    const int hours = (zone[1] - '0') * 10 + (zone[2] - '0');
    const int minutes = (zone[4] - '0') * 10 + (zone[5] - '0');
    if (hours > 23 || minutes > 59) return std::nullopt;
    // Seconds ahead of UTC: "+02:00" gives 7200 and "-05:30" gives -19800.
    offset = (zone[0] == '-' ? -1.0 : 1.0) * (hours * 3600.0 + minutes * 60.0);
  } else {
    // No zone, or anything left after it, is refused, because guessing a zone could shift the
    // instant by hours.
    return std::nullopt;
  }
  // timegm reads the fields as UTC whatever the machine's own zone, so only the offset has to come
  // off: 14:00 at +02:00 is 12:00 UTC.
  return static_cast<double>(timegm(&tm)) + fraction - offset;
}

}  // namespace corvale::weather
