/*
 * Plays several web services from one fallback route: each request enters dispatch(), which
 * settles outage, method and a test's own answer for the path, and otherwise hands over to
 * canned(), which tells the services apart by path alone. That works because the host lists name
 * the same base address for every service. The setters swap whole JSON values or the picture under
 * the mutex that canned() is called with, so a reply is built from one consistent state.
 */
#include "tests/fakes/fake_public_data.h"

#include <ctime>

#include "tests/fakes/fake_imagery.h"

namespace corvale::testing {
namespace {

constexpr std::string_view TILES_PREFIX = "/v2/radar/";
constexpr std::string_view POINTS_PREFIX = "/points/";
constexpr std::string_view OVERLAY_PATH = "/osm/service";

// The path of a tiled source is no picture here; its tiles are matched by prefix instead. This
// leaves the path free for the JSON checks further down in canned().
bool is_picture_path(const std::string& path) {
  if (path == OVERLAY_PATH || path.starts_with(TILES_PREFIX)) return true;
  for (const radar::Source& source : radar::sources()) {
    if (!source.tiled && path == source.path) return true;
  }
  return false;
}

HttpReply png_reply(std::string bytes) {
  HttpReply reply = HttpReply::text(std::move(bytes));
  reply.content_type = "image/png";
  return reply;
}

}  // namespace

// The default tile index names this fake as its host, so server_ must exist before tile_index_ is
// built; it is declared first for that.
FakePublicData::FakePublicData(const TestCa* ca)
    : server_(ca, "fake-public-data"),
      nws_latest_({{"timestamp", "2026-08-06T00:00:00+00:00"},
                   {"temperature", {{"unitCode", "wmoUnit:degC"}, {"value", 20.0}}}}),
      rain_names_({"MRMS_QPE_01H", "MRMS_QPE_24H", "MRMS_QPE_72H"}),
      rain_values_({"0", "0", "0"}),
      forecast_({{"properties",
                  {{"timeseries",
                    {{{"time", "2026-08-06T13:00:00Z"},
                      {"data", {{"instant", {{"details", {{"air_temperature", 20.0}}}}}}}}}}}}}),
      tile_index_({{"host", server_.base_url()}, {"radar", {{"past", Json::array()}}}}),
      picture_(make_png(16, 16)) {
  server_.fallback([this](const HttpRequest& request) { return dispatch(request); });
}

weather::Hosts FakePublicData::weather_hosts(std::string contact) const {
  const std::string base = base_url();
  return {base, base, base, base, std::move(contact)};
}

radar::Hosts FakePublicData::radar_hosts() const {
  const std::string base = base_url();
  return {base, base, base, base, base, base};
}

void FakePublicData::fail(bool on) {
  std::lock_guard lock(mutex_);
  failing_ = on;
}

// Paths are compared whole, so "/points/" here would not catch "/points/43,-89".
void FakePublicData::answer(const std::string& path, HttpRoute route) {
  std::lock_guard lock(mutex_);
  if (route) {
    answers_.insert_or_assign(path, std::move(route));
  } else {
    answers_.erase(path);
  }
}

void FakePublicData::set_station_obs(Json obs) {
  std::lock_guard lock(mutex_);
  station_obs_ = std::move(obs);
}

void FakePublicData::set_nws_latest(Json properties) {
  std::lock_guard lock(mutex_);
  nws_latest_ = std::move(properties);
}

// Names and values change under one lock, so no request sees new names beside old values.
void FakePublicData::set_rain(Json names, Json values) {
  std::lock_guard lock(mutex_);
  rain_names_ = std::move(names);
  rain_values_ = std::move(values);
}

void FakePublicData::set_forecast(Json answer) {
  std::lock_guard lock(mutex_);
  forecast_ = std::move(answer);
}

void FakePublicData::set_tile_index(Json index) {
  std::lock_guard lock(mutex_);
  tile_index_ = std::move(index);
}

void FakePublicData::set_picture(std::string bytes) {
  std::lock_guard lock(mutex_);
  picture_ = std::move(bytes);
}

std::string FakePublicData::picture() const {
  std::lock_guard lock(mutex_);
  return picture_;
}

HttpReply FakePublicData::dispatch(const HttpRequest& request) {
  HttpRoute route;
  {
    std::lock_guard lock(mutex_);
    // An outage comes before all else: a POST or a path with its own answer gets 503 too.
    if (failing_) return HttpReply::text("down", 503);
    if (request.method != "GET") return HttpReply::text("", 404);
    auto found = answers_.find(request.path);
    // The route is copied, so it stays valid if the test replaces it while it runs.
    if (found != answers_.end()) route = found->second;
  }
  // A test's own answer runs unlocked: it may call back into the fake.
  if (route) return route(request);
  // canned() takes no lock itself and reads the replaceable fields, so the mutex is held around
  // it.
  std::lock_guard lock(mutex_);
  return canned(request);
}

HttpReply FakePublicData::canned(const HttpRequest& request) {
  const std::string& path = request.path;
  if (is_picture_path(path)) return png_reply(picture_);
  if (path.starts_with(weather::TEMPEST_PATH)) {
    // Null means that no test has set observations; an empty array counts as set and is sent as it
    // is.
    if (!station_obs_.is_null()) return HttpReply::json({{"obs", station_obs_}});
    // By default a reading taken just now.
    const Json fresh = {{"timestamp", std::time(nullptr) - 5}, {"air_temperature", 20.0}, {"wind_avg", 5.0}};
    return HttpReply::json({{"obs", Json::array({fresh})}});
  }
  if (path.starts_with(POINTS_PREFIX)) {
    // The link leads back to this fake, so the client's next request arrives at the station list
    // below.
    return HttpReply::json({{"properties", {{"observationStations", base_url() + NWS_STATIONS_PATH}}}});
  }
  if (path == NWS_STATIONS_PATH) {
    // Two stations are listed, NWS_STATION first. Only that one has a canned observation; asking
    // for the other ends in the 404 below.
    return HttpReply::json({{"features",
                             {{{"properties", {{"stationIdentifier", NWS_STATION}}}},
                              {{"properties", {{"stationIdentifier", "K"}}}}}}});
  }
  if (path == std::string("/stations/") + NWS_STATION + "/observations/latest") {
    return HttpReply::json({{"properties", nws_latest_}});
  }
  if (path == weather::MRMS_IDENTIFY_PATH) {
    Json features = Json::array();
    // The names and the values are parallel lists, matched by position: by default MRMS_QPE_24H,
    // second here, belongs to the second "0". Their lengths are not compared.
    for (const Json& name : rain_names_) features.push_back({{"attributes", {{"name", name}}}});
    return HttpReply::json({{"properties", {{"Values", rain_values_}}}, {"catalogItems", {{"features", features}}}});
  }
  if (path == weather::METNO_PATH) return HttpReply::json(forecast_);
  if (path == radar::source("rainviewer").path) return HttpReply::json(tile_index_);
  return HttpReply::text("", 404);
}

}  // namespace corvale::testing
