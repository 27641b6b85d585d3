/*
 * Follows a weather observation from the settings that choose a source, through the request to
 * that source, to the values shown on screen. The pure steps (choosing, converting units, adding
 * up rain, reading times) get fixed inputs and a fixed clock. The WeatherFetch tests put a
 * loopback server in place of three services and check that their different answers come out in
 * one common shape. Days and hours are cut in local time, so tests that depend on them set the
 * zone to UTC first. Rain totals also live in a file, which makes the order of calls within a test
 * matter.
 */
#include "app/outside/weather.h"

#include <fstream>

#include <gtest/gtest.h>

#include "app/base/json_text.h"
#include "tests/fakes/fake_public_data.h"
#include "tests/fakes/table_rows.h"
#include "tests/fakes/temp_dir.h"
#include "tests/fakes/time_zone.h"

namespace corvale::weather {
namespace {

using testing::HttpReply;
using testing::HttpRequest;

// This is 25600 s after midnight UTC on 2026-08-06, so 07:06:40 that day. Tests pass it in as the
// current time and never depend on the real clock.
constexpr double NOW = 1'786'000'000.0;

TEST(WeatherChoose, TheSourceSettingPicksOneSourceAndTheStationNeedsBothValues) {
  struct Case {
    std::string source, station, token;
    Choice expected;
  };
  // The setting is trimmed and compared without regard to case, and an empty or unknown name means
  // tempest. The flag says whether the source can be used: tempest needs both station and token,
  // noaa needs neither, and off is false even with both filled in.
  const Case cases[] = {
      {"", "12345", "", {"tempest", false}},
      {"", "12345", "secret", {"tempest", true}},
      {"  NOAA ", "", "", {"noaa", true}},
      {"metno", "12345", "secret", {"metno", true}},
      {"Off", "12345", "secret", {"off", false}},
      {"tempest", "", "secret", {"tempest", false}},
      {"something new", "1", "t", {"tempest", true}},
  };
  for (const Case& c : cases) {
    config::Settings settings;
    settings.weather_source = c.source;
    settings.weather_station_id = c.station;
    settings.weather_token = c.token;
    EXPECT_EQ(choose(settings), c.expected) << "'" << c.source << "' " << c.station << " " << c.token;
  }
  // Readings of the own station are filed under its id, while a public source is filed under its
  // own name whatever station is configured.
  EXPECT_EQ(filed_under("tempest", "12345"), "12345");
  EXPECT_EQ(filed_under("noaa", "12345"), "noaa");
  EXPECT_EQ(filed_under("metno", ""), "metno");
}

// Builds a full observation in the units the sources are brought to: degrees Celsius, metres per
// second, hPa and millimetres. It is age_s seconds old at NOW.
Json observation(double age_s, Json more = Json::object()) {
  Json obs = {{"timestamp", NOW - age_s},
              {"air_temperature", 20.0},
              {"feels_like", 21.4},
              {"relative_humidity", 54.5},
              {"wind_avg", 5.0},
              {"wind_gust", 7.5},
              {"wind_direction", 271.6},
              {"sea_level_pressure", 1013.26},
              {"uv", 3.5},
              {"solar_radiation", 640.4},
              {"precip_accum_local_day", 12.7}};
  // Keys in more replace the defaults or are added to them, so a test names just what differs,
  // such as the source.
  obs.update(more);
  return obs;
}

TEST(WeatherReading, OneObservationInBothUnits) {
  const Json imperial = reading(observation(10), "f", NOW);
  // Conversions to follow: 21.4 C is 70.52 F, shown as 71; 5 m/s is 11.18 mph, shown as 11; 12.7
  // mm is 0.5 in. Halves go to the even neighbour: humidity 54.5 becomes 54 but uv 3.5 becomes 4.
  // The text comparison also fixes the order of the keys and which numbers keep a decimal.
  EXPECT_EQ(json_text::spaced(imperial),
            R"({"available": true, "stale": false, "source": "tempest", "forecast": false, "attribution": "", )"
            R"("station": "", "rainMeasured": true, "metric": false, "tempUnit": "F", "windUnit": "mph", )"
            R"("rainUnit": "in", "temp": 68, "feels": 71, "humidity": 54, "wind": 11, "gust": 17, "windDir": 272, )"
            R"("pressure": 1013.3, "uv": 4, "solar": 640, "rain": 0.5, "timestamp": 1785999990.0})");
  const Json metric = reading(observation(10), "celsius", NOW);
  EXPECT_EQ(metric["metric"], true);
  EXPECT_EQ(metric["tempUnit"], "C");
  EXPECT_EQ(metric["windUnit"], "km/h");
  EXPECT_EQ(metric["rainUnit"], "mm");
  EXPECT_EQ(metric["temp"], 20);
  EXPECT_EQ(metric["feels"], 21);
  // 5 m/s times 3.6 is 18 km/h, and the 7.5 m/s gust becomes 27. Rain stays in millimetres.
  EXPECT_EQ(metric["wind"], 18);
  EXPECT_EQ(metric["gust"], 27);
  EXPECT_EQ(metric["rain"], 12.7);
}

TEST(WeatherReading, StalenessFollowsTheSourceAndMissingValuesReadAsZero) {
  // The station limit is inclusive at 300 s. The public sources report less often and get more
  // time: noaa is still current at 301 s, while metno is stale at 5401 s.
  EXPECT_EQ(reading(observation(301), "f", NOW)["stale"], true) << "a station 301 s behind is offline";
  EXPECT_EQ(reading(observation(300), "f", NOW)["stale"], false);
  EXPECT_EQ(reading(observation(301, {{"_source", "noaa"}}), "f", NOW)["stale"], false);
  EXPECT_EQ(reading(observation(5401, {{"_source", "metno"}}), "f", NOW)["stale"], true);

  // One value and nothing else. Missing counts and amounts read as 0 so that they can be shown,
  // but a missing feels-like stays null, because 0 degrees would look like a real temperature.
  Json bare = {{"air_temperature", 10.0}};
  const Json shown = reading(bare, "f", NOW);
  EXPECT_EQ(shown["stale"], true) << "no timestamp is never current";
  EXPECT_EQ(shown["timestamp"], 0);
  EXPECT_EQ(shown["uv"], 0);
  EXPECT_EQ(shown["rain"], 0.0);
  EXPECT_EQ(shown["wind"], 0);
  EXPECT_EQ(shown["feels"], nullptr) << "an absent temperature stays absent";
  EXPECT_EQ(reading(std::nullopt, "f", NOW).dump(), R"({"available":false})");

  // Keys with a leading underscore are notes a fetch adds about the source. reading turns them
  // into the station, attribution and rainMeasured fields. Here _rain_covered is false, so the
  // rain figure is not presented as measured.
  const Json noaa = reading(observation(5, {{"_source", "noaa"},
                                            {"_station", "KMSN"},
                                            {"_rain_covered", false},
                                            {"_attribution", std::string(NOAA_ATTRIBUTION)}}),
                            "f", NOW);
  EXPECT_EQ(noaa["rainMeasured"], false);
  EXPECT_EQ(noaa["station"], "KMSN");
  EXPECT_EQ(noaa["attribution"], NOAA_ATTRIBUTION);
  EXPECT_EQ(reading(observation(5, {{"_source", "metno"}}), "f", NOW)["rainMeasured"], false)
      << "only the own station measures rain unless a source says so";
}

TEST(WeatherDailyRain, EachDayKeepsItsLargestRunningTotal) {
  // Rows are grouped by local calendar day, so the zone has to be fixed for the expected dates to
  // hold everywhere.
  testing::TimeZone utc("UTC");
  EXPECT_TRUE(daily_rain({}, NOW).inches.empty());
  EXPECT_FALSE(daily_rain({}, NOW).fresh);

  const double day = 1'785'974'400.0;  // 2026-08-06 00:00 UTC
  // The sensor's total grows through the day, so the day's rain is its largest reading and not the
  // sum. On the 6th that is 0.3, and neither the row without rain nor the one without units
  // changes it. The last row is in metric units: 12.7 mm is stored as 0.5 in.
  const sqlite::Rows rows = testing::table_rows({"ts", "rain", "units"}, {{day - 3600, 0.4, "f"},
                                                                          {day + 3600, 0.1, "f"},
                                                                          {day + 7200, 0.3, "f"},
                                                                          {day + 9000, nullptr, "f"},
                                                                          {day + 10800, 0.2, nullptr},
                                                                          {day + 86400 + 60, 12.7, "c"}});
  // The time passed is exactly 10800 s, three hours, after the newest row and still counts as
  // fresh. One second more does not.
  const DailyRain rain = daily_rain(rows, day + 86400 + 60 + 10800);
  ASSERT_EQ(rain.inches.size(), 3u);
  EXPECT_DOUBLE_EQ(rain.inches.at("2026-08-05"), 0.4);
  EXPECT_DOUBLE_EQ(rain.inches.at("2026-08-06"), 0.3);
  EXPECT_DOUBLE_EQ(rain.inches.at("2026-08-07"), 0.5);
  EXPECT_TRUE(rain.fresh);
  EXPECT_FALSE(daily_rain(rows, day + 86400 + 60 + 10801).fresh) << "without a recent reading it cannot judge";
}

TEST(WeatherInstant, IsoTimesWithAZoneAreRead) {
  EXPECT_EQ(parse_instant("2026-08-06T00:00:00Z"), 1'785'974'400.0);
  // The offset is subtracted to reach UTC: 02:30 at +02:30 is midnight, and 19:00 at -05:00 is
  // midnight of the next day. The fraction .25 is exact in binary, so plain equality holds below.
  EXPECT_EQ(parse_instant("2026-08-06T02:30:00+02:30"), 1'785'974'400.0);
  EXPECT_EQ(parse_instant("2026-08-05T19:00:00-05:00"), 1'785'974'400.0);
  EXPECT_EQ(parse_instant(" 2026-08-06T00:00:00.25Z "), 1'785'974'400.25);
  // Refused are a date without a time, a time without a zone, month 13, an offset with a one-digit
  // hour, and a dot with no digits after it. A time without a zone could be any of many instants,
  // so it is not guessed.
  for (const char* bad : {"", "2026-08-06", "2026-08-06T00:00:00", "2026-13-06T00:00:00Z", "2026-08-06T00:00:00+2:00",
                          "yesterday", "2026-08-06T00:00:00.Z"}) {
    EXPECT_FALSE(parse_instant(bad)) << bad;
  }
}

class WeatherRainFile : public ::testing::Test {
 protected:
  testing::TimeZone utc_{"UTC"};
  testing::TempDir dir_;
  static constexpr double DAY = 1'785'974'400.0;  // 2026-08-06 00:00 UTC
};

TEST_F(WeatherRainFile, EachHourCountsOnceAndANewDayStartsOver) {
  // With no folder nothing can be remembered between calls, so the result is the hour's own
  // figure, or 0 when there is none.
  EXPECT_EQ(accumulate_rain(std::nullopt, 0.4, DAY), 0.4) << "without a folder, the hour's figure";
  EXPECT_EQ(accumulate_rain(std::nullopt, std::nullopt, DAY), 0.0);
  const std::optional<std::filesystem::path> folder = dir_.path();
  const double one_pm = DAY + 13 * 3600;
  // The figures are kept per clock hour. At 13:05 the hour holds 0.4, at 13:50 it is replaced by
  // 0.6, and at 14:10 a second hour adds 0.2 for a total of 0.8. Adding each call instead would
  // count one hour's rain twice.
  EXPECT_EQ(accumulate_rain(folder, 0.4, one_pm + 5 * 60), 0.4);
  EXPECT_EQ(accumulate_rain(folder, 0.6, one_pm + 50 * 60), 0.6) << "the newer figure for the hour wins";
  EXPECT_EQ(accumulate_rain(folder, 0.2, one_pm + 70 * 60), 0.8);
  // A poll without a figure at 14:20 leaves the stored hours alone and returns the total so far.
  EXPECT_EQ(accumulate_rain(folder, std::nullopt, one_pm + 80 * 60), 0.8);
  // The temporary stream lives until the end of the full statement, so its buffer is still valid
  // while the iterator reads from it.
  const Json kept = json_text::parse(
      std::string(std::istreambuf_iterator<char>(std::ifstream(dir_.path() / std::string(RAIN_FILE)).rdbuf()), {}));
  EXPECT_EQ(kept.dump(), R"({"day":"2026-08-06","hours":{"2026-08-06T13":0.6,"2026-08-06T14":0.2}})");
  EXPECT_EQ(accumulate_rain(folder, 0.1, DAY + 86400 + 120), 0.1) << "the first poll after midnight drops yesterday";

  // A half-written file must not stop the count. It is now 01:01 on the new day, and the result is
  // 0.3, not 0.4, because the 0.1 of the midnight hour went with the damaged file.
  std::ofstream(dir_.path() / std::string(RAIN_FILE)) << "{cut off";
  EXPECT_EQ(accumulate_rain(folder, 0.3, DAY + 86400 + 3700), 0.3) << "an unreadable file starts over";
  std::vector<std::string> left;
  for (const auto& entry : std::filesystem::directory_iterator(dir_.path())) left.push_back(entry.path().filename());
  EXPECT_EQ(left, (std::vector<std::string>{std::string(RAIN_FILE)})) << "no temporary file stays behind";
}

// The three services on the shared loopback fake, plain HTTP.
class WeatherFetch : public ::testing::Test {
 protected:
  void SetUp() override { hosts_ = service_.weather_hosts(); }
  // A request with awkward values on purpose. Station and token have blanks around them, the token
  // also has one inside, and the coordinates have five decimals so that rounding shows in
  // addresses and file names. Each test changes just the fields it is about.
  Ask ask(std::string source) {
    Ask a;
    a.source = std::move(source);
    a.station_id = " 12345 ";
    a.token = " tok en ";
    a.latitude = 43.07512;
    a.longitude = -89.40123;
    a.cache_dir = dir_.path();
    a.timeout = 5.0;
    a.hosts = hosts_;
    return a;
  }

  testing::TimeZone utc_{"UTC"};
  testing::TempDir dir_;
  testing::FakePublicData service_;
  Hosts hosts_;
  Fetcher fetcher_;
};

TEST_F(WeatherFetch, TheStationIsAskedPastEdgeCopiesWithItsToken) {
  service_.answer("/swd/rest/observations/station/12345", [](const HttpRequest&) {
    return HttpReply::json({{"obs", {{{"timestamp", 1'786'000'000}, {"air_temperature", 18.5}}}}});
  });
  // An empty source is treated as tempest. The station's observation comes back exactly as sent,
  // with no notes added.
  const std::optional<Json> obs = fetcher_.fetch(ask(""), NOW);
  ASSERT_TRUE(obs);
  EXPECT_EQ(obs->dump(), R"({"timestamp":1786000000,"air_temperature":18.5})");
  const HttpRequest seen = service_.requests().at(0);
  // The blanks around the token are removed, but the one inside must survive being encoded into
  // the address.
  EXPECT_EQ(seen.param("token"), "tok en");
  EXPECT_EQ(seen.header("Cache-Control"), "no-cache");
  EXPECT_EQ(seen.header("Pragma"), "no-cache");
  EXPECT_EQ(seen.header("User-Agent"), "corvale-weather");

  service_.answer("/swd/rest/observations/station/12345", [](const HttpRequest&) {
    return HttpReply::json({{"obs", Json::array()}});
  });
  EXPECT_FALSE(fetcher_.fetch(ask("tempest"), NOW)) << "an offline station or a wrong token";
  // The body would pass as a reading, so it is the status 401 that has to stop it.
  service_.answer("/swd/rest/observations/station/12345", [](const HttpRequest&) {
    return HttpReply::json({{"obs", {{{"air_temperature", 1}}}}}, 401);
  });
  EXPECT_FALSE(fetcher_.fetch(ask("tempest"), NOW)) << "a refusal is no reading";
  Ask no_token = ask("tempest");
  no_token.token = "  ";
  EXPECT_FALSE(fetcher_.fetch(no_token, NOW));
  // fetch gives nothing for a source it does not know, unlike choose, which turns such a name into
  // tempest.
  EXPECT_FALSE(fetcher_.fetch(ask("somewhere else"), NOW));
  Ask nowhere = ask("noaa");
  nowhere.latitude.reset();
  EXPECT_FALSE(fetcher_.fetch(nowhere, NOW)) << "a public source needs the yard's place";
  // With the server gone the connection itself fails, and that also ends in an empty result
  // instead of an exception.
  service_.stop();
  EXPECT_FALSE(fetcher_.fetch(ask("tempest"), NOW)) << "nothing answering";
}

TEST_F(WeatherFetch, TheNationalServiceGivesItsNearestStationAndTheRadarRainAtTheYard) {
  // An answer with gaps. A heat index of 0 is passed over for the wind chill of 33.0, a null
  // pressure for the sea level one, and the null gust is left out of the result. The wind
  // direction is a bare number instead of an object and is still read.
  service_.set_nws_latest({{"timestamp", "2026-08-06T00:00:00+00:00"},
             {"temperature", {{"unitCode", "wmoUnit:degC"}, {"value", 30.0}}},
             {"heatIndex", {{"value", 0}}},
             {"windChill", {{"value", 33.0}}},
             {"relativeHumidity", {{"value", 40.0}}},
             {"windSpeed", {{"value", 18.0}}},
             {"windGust", {{"value", nullptr}}},
             {"windDirection", 200},
             {"barometricPressure", {{"value", nullptr}}},
             {"seaLevelPressure", {{"value", 101500.0}}}});
  // Names and values are matched by position. The 24-hour entry is found despite its lower case,
  // and its text "0.25" is in inches, so the observation holds 0.25 * 25.4 = 6.35 mm.
  service_.set_rain({"MRMS_QPE_01H", "mrms_qpe_24h", "MRMS_QPE_72H"}, {"0.5", "0.25", "1.5"});
  const std::optional<Json> obs = fetcher_.fetch(ask("noaa"), NOW);
  ASSERT_TRUE(obs);
  // Wind of 18 km/h becomes 5 m/s and 101500 Pa becomes 1015 hPa, the units that reading expects
  // from each source.
  EXPECT_EQ(json_text::compact(*obs),
            R"({"timestamp":1785974400.0,"air_temperature":30.0,"feels_like":33.0,"relative_humidity":40.0,)"
            R"("wind_avg":5.0,"wind_direction":200.0,"sea_level_pressure":1015.0,"precip_accum_local_day":6.35,)"
            R"("_source":"noaa","_station":"KMSN","_rain_covered":true,)"
            R"("_attribution":"Weather data from NOAA / National Weather Service"})");
  for (const HttpRequest& seen : service_.requests()) {
    EXPECT_EQ(seen.header("User-Agent"), "corvale") << seen.path;
  }
  EXPECT_EQ(service_.requests().front().header("Accept"), "application/geo+json");
  const HttpRequest identify = service_.requests().back();
  EXPECT_EQ(identify.param("geometryType"), "esriGeometryPoint");
  EXPECT_EQ(identify.param("f"), "json");
  // The point is sent in web Mercator metres as JSON text. It uses the unrounded longitude:
  // -89.4012 instead of -89.40123 would move x by about 3 m, well outside the tolerance.
  const Json point = Json::parse(identify.param("geometry"));
  EXPECT_NEAR(point["x"].get<double>(), -9952099.40, 0.01);
  EXPECT_NEAR(point["y"].get<double>(), 5323412.87, 0.01);
  EXPECT_EQ(point["spatialReference"]["wkid"], 102100);

  // The station found for a place is remembered in a file named after the coordinates at three
  // decimals.
  EXPECT_TRUE(std::filesystem::exists(dir_.path() / "nws-station-43.075_-89.401.json"));
  service_.clear_requests();
  ASSERT_TRUE(fetcher_.fetch(ask("noaa"), NOW));
  EXPECT_EQ(service_.count("GET", "/points/43.0751,-89.4012"), 0u) << "the station is remembered for 30 days";
}

TEST_F(WeatherFetch, TheRadarRainIsFoundByNameOrNotAtAll) {
  service_.set_nws_latest({{"timestamp", "unreadable"}, {"temperature", {{"value", 21.0}}}});
  // With one value missing, positions no longer match names, and taking the third value anyway
  // could report another period's rain. The rain is left out and marked as not covered, while the
  // rest of the observation is kept.
  service_.set_rain({"QPE_01H", "QPE_48H", "QPE_24H", "QPE_72H", "X", "Y", "Z", "W"}, {0.1, 0.2, 0.3, 0.4, 0.5, 0.6, 0.7});
  std::optional<Json> obs = fetcher_.fetch(ask("noaa"), NOW);
  ASSERT_TRUE(obs);
  EXPECT_EQ(obs->value("_rain_covered", true), false) << "seven values for eight names name nothing";
  EXPECT_FALSE(obs->contains("precip_accum_local_day"));
  EXPECT_EQ((*obs)["timestamp"], NOW) << "an unreadable time is now";
  // With neither heat index nor wind chill, the air temperature stands in for how it feels.
  EXPECT_EQ((*obs)["feels_like"], 21.0);
  EXPECT_EQ(reading(obs, "f", NOW)["rainMeasured"], false);

  service_.set_rain({"QPE_01H", "QPE_24H"}, {0.1, "n/a"});
  EXPECT_EQ(fetcher_.fetch(ask("noaa"), NOW)->value("_rain_covered", true), false) << "an unreadable value";

  service_.answer("/points/43.0751,-89.4012", [](const HttpRequest&) { return HttpReply::json({}, 404); });
  // The earlier fetches in this test stored the station, and with that file in place the 404 would
  // not be reached. The last check shows that a failed lookup is not remembered.
  std::filesystem::remove(dir_.path() / "nws-station-43.075_-89.401.json");
  EXPECT_FALSE(fetcher_.fetch(ask("noaa"), NOW)) << "outside the service's coverage";
  EXPECT_FALSE(std::filesystem::exists(dir_.path() / "nws-station-43.075_-89.401.json"));
}

TEST_F(WeatherFetch, TheForecastSumsTheDaysRainHourByHour) {
  double rain = 0.4;
  // rain is captured by reference, so changing the variable later changes what the server answers
  // without registering a new handler.
  service_.answer(std::string(METNO_PATH), [&rain](const HttpRequest&) {
    return HttpReply::json({{"properties",
                             {{"timeseries",
                               {{{"time", "2026-08-06T13:00:00Z"},
                                 {"data",
                                  {{"instant",
                                    {{"details",
                                      {{"air_temperature", 17.2},
                                       {"relative_humidity", 80.0},
                                       {"wind_speed", 3.0},
                                       {"wind_from_direction", 90.0},
                                       {"air_pressure_at_sea_level", 1009.5},
                                       {"ultraviolet_index_clear_sky", 2.0}}}}},
                                   {"next_1_hours", {{"details", {{"precipitation_amount", rain}}}}}}}}}}}}});
  });
  const double at = 1'785'974'400.0 + 13 * 3600 + 300;
  std::optional<Json> obs = fetcher_.fetch(ask("metno"), at);
  ASSERT_TRUE(obs);
  // The forecast entry has no gust and no feels-like, so wind speed and air temperature fill those
  // keys. The timestamp is the entry's 13:00 and not the 13:05 of the call.
  EXPECT_EQ(json_text::compact(*obs),
            R"({"timestamp":1786021200.0,"air_temperature":17.2,"feels_like":17.2,"relative_humidity":80.0,)"
            R"("wind_avg":3.0,"wind_gust":3.0,"wind_direction":90.0,"sea_level_pressure":1009.5,"uv":2.0,)"
            R"("precip_accum_local_day":0.4,"_source":"metno","_forecast":true,)"
            R"("_attribution":"Weather data from MET Norway"})");
  const HttpRequest seen = service_.requests().at(0);
  EXPECT_EQ(seen.param("lat"), "43.0751");
  EXPECT_EQ(seen.param("lon"), "-89.4012");
  // MET Norway asks callers to identify themselves, so this request carries a fuller User-Agent
  // than the other two services get.
  EXPECT_EQ(seen.header("User-Agent"), "corvale/weather https://corvale.example");
  rain = 0.2;
  // The hour is taken from the time of the call: the server still sends its 13:00 entry, yet 14:05
  // counts as a second hour. Adding 0.4 and 0.2 as doubles gives 0.6000000000000001, so the exact
  // match also needs the total to be rounded. The call after this one falls in the same hour and
  // would not add to it.
  EXPECT_EQ((*fetcher_.fetch(ask("metno"), at + 3600))["precip_accum_local_day"], 0.6);
  EXPECT_EQ(reading(fetcher_.fetch(ask("metno"), at + 3600), "f", at + 3600)["forecast"], true);
}

}  // namespace
}  // namespace corvale::weather
