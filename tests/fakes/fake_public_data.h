// The public data services the weather and the wall's radar read, on one loopback HttpsServer:
// the weather station, the national weather service (a point's stations, a station's latest
// observation), the rain image service's identify, the forecast, the radar pictures of every
// WMS source, the tiled radar's index and its tiles, and the land overlay. Each answers a canned
// reply a test may replace; pictures are a small real PNG. While failing, every request gets
// 503. The server logs every request (path, query, headers). Safe from any thread.
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "app/base/json.h"
#include "app/outside/radar.h"
#include "app/outside/weather.h"
#include "tests/fakes/https_server.h"

namespace corvale::testing {

class FakePublicData {
 public:
  // The station the national service names for every point, and where it lists it.
  static constexpr const char* NWS_STATION = "KMSN";
  static constexpr const char* NWS_STATIONS_PATH = "/gridpoints/MKX/37,64/stations";

  // TLS with a certificate from `ca` (it must outlive the fake); plain HTTP when null.
  explicit FakePublicData(const TestCa* ca = nullptr);
  FakePublicData(const FakePublicData&) = delete;
  FakePublicData& operator=(const FakePublicData&) = delete;

  std::string base_url() const { return server_.base_url(); }
  // Every weather host (the contact address is not a host: given as is).
  weather::Hosts weather_hosts(std::string contact = "https://corvale.example") const;
  // Every radar host, the tiles and the overlay too.
  radar::Hosts radar_hosts() const;

  // While on, every request answers 503 "down".
  void fail(bool on);
  // Replaces the answer of GET `path` (exact, without the query); an empty route gives the
  // canned answer back.
  void answer(const std::string& path, HttpRoute route);

  // The station's observations: {"obs": <obs>} for any station id.
  void set_station_obs(Json obs);
  // The national service's latest observation of its station: {"properties": <properties>}.
  void set_nws_latest(Json properties);
  // The rain image service's names and values, as it lists them.
  void set_rain(Json names, Json values);
  // The forecast service's whole answer.
  void set_forecast(Json answer);
  // The tiled radar's index (default: this fake as the host, no frames).
  void set_tile_index(Json index);
  // What every picture, overlay and tile answers (default: a 16 × 16 PNG).
  void set_picture(std::string bytes);
  std::string picture() const;

  std::vector<HttpRequest> requests() const { return server_.requests(); }
  std::size_t count(std::string_view method, std::string_view path) const { return server_.count(method, path); }
  void clear_requests() { server_.clear_requests(); }
  void stop() { server_.stop(); }

 private:
  HttpReply dispatch(const HttpRequest& request);
  HttpReply canned(const HttpRequest& request);

  HttpsServer server_;
  mutable std::mutex mutex_;
  bool failing_ = false;
  std::map<std::string, HttpRoute> answers_;
  Json station_obs_;
  Json nws_latest_;
  Json rain_names_;
  Json rain_values_;
  Json forecast_;
  Json tile_index_;
  std::string picture_;
};

}  // namespace corvale::testing
