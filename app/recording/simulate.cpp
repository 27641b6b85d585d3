/*
 * Fabricates a mowing session and writes it as lines of JSON. For each point of a back-and-forth
 * path, the dead zones give a severity, the severity gives an RTK draw, and both go into a status
 * payload that becomes one capture line, with heartbeat lines in between. One random generator,
 * seeded from the configuration, is passed through all the draws, so their number and order decide
 * the output. The text is gathered in memory and reaches the disk in a single write at the end.
 */
#include "app/recording/simulate.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "analysis/local_frame.h"
#include "app/base/atomic_file.h"
#include "app/base/codec.h"
#include "app/base/errors.h"
#include "app/base/json_text.h"
#include "app/base/num_text.h"
#include "app/base/protocol.h"
#include "app/transport/messages.h"

namespace corvale::simulate {
namespace {

double rounded(double x, int decimals) { return num_text::round_half_even(x, decimals); }

std::string hex_of(std::string_view bytes) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(bytes.size() * 2);
  // Reading each char as unsigned keeps both table indexes within 0 to 15 for bytes of 0x80 and
  // above; 0xaf gives "af".
  for (unsigned char byte : bytes) {
    hex += digits[byte >> 4];
    hex += digits[byte & 0x0f];
  }
  return hex;
}

// Whole degrees zero-padded to `width` digits, then the minutes as 10 characters with 7 decimals.
std::string nmea_coordinate(double value, int width) {
  // The sign is dropped here because the sentence carries it as a hemisphere letter. For -89.5 and
  // width 3 the result is "089" followed by "30.0000000".
  double magnitude = std::fabs(value);
  double degrees = std::floor(magnitude);
  return fmt::format("{:0{}d}{:010.7f}", static_cast<std::int64_t>(degrees), width, (magnitude - degrees) * 60.0);
}

void require(bool ok, std::string_view what) {
  if (!ok) throw ValueError("simulator: " + std::string(what));
}

// Runs before anything is drawn or written. Zero is allowed where it still has a meaning: a width
// of 0 gives one stripe, a height of 0 one point per stripe, and a sample limit of 0 an empty
// capture. The heartbeat interval need only be finite; at 0 or below, a heartbeat follows every
// status line.
void validate(const SimConfig& config, const std::vector<DeadZone>& dead_zones, std::int64_t max_samples) {
  auto positive = [](double x) { return std::isfinite(x) && x > 0; };
  auto not_negative = [](double x) { return std::isfinite(x) && x >= 0; };
  require(positive(config.hz), "the status rate (hz) must be a number above 0");
  require(positive(config.speed), "the speed must be a number above 0");
  require(positive(config.stripe_spacing), "the stripe spacing must be a number above 0");
  require(not_negative(config.width), "the width must be a number, 0 or more");
  require(not_negative(config.height), "the height must be a number, 0 or more");
  require(std::isfinite(config.heartbeat_seconds), "the heartbeat interval must be a number");
  require(std::isfinite(config.start_ts), "the start time must be a number");
  require(std::isfinite(config.battery_start) && std::isfinite(config.battery_per_hour),
          "the battery start and drain must be numbers");
  require(max_samples >= 0, "the number of samples must be 0 or more");
  // The serial must read back from the topic it is written into.
  require(!config.serial.empty() &&
              transport::parse_topic(protocol::device_topic(config.serial, protocol::LEAF_DEVICE_MSG)).serial ==
                  config.serial,
          "the serial must be a non-empty name without '/', '+' or '#'");
  for (const DeadZone& zone : dead_zones) {
    require(std::isfinite(zone.x) && std::isfinite(zone.y) && not_negative(zone.radius),
            "a dead zone needs a finite centre and a radius of 0 or more");
  }
}

double severity_at(const std::vector<DeadZone>& zones, const PathPoint& point) {
  double severity = 0.0;
  // Overlapping zones do not add up: the worst one counts, which keeps the result within 0 to 1.
  // Without zones it is 0.
  for (const DeadZone& zone : zones) severity = std::max(severity, zone.severity(point.x, point.y));
  return severity;
}

std::string capture_line(double ts, const std::string& topic, const char* key, Json value) {
  Json line = Json::object();
  // Times are kept to the millisecond in the text; the caller's running clock is not rounded.
  line["ts"] = rounded(ts, 3);
  line["topic"] = topic;
  line[key] = std::move(value);
  return json_text::spaced(line) + "\n";
}

std::string status_line(const SimConfig& config, double ts, const Json& payload) {
  std::string topic = protocol::device_topic(config.serial, protocol::LEAF_DEVICE_MSG);
  if (config.compress) return capture_line(ts, topic, "payload_hex", hex_of(codec::compress(payload)));
  return capture_line(ts, topic, "data", payload);
}

std::string heartbeat_line(const SimConfig& config, double ts) {
  Json data = Json::object();
  data["working_state"] = 1;
  return capture_line(ts, protocol::device_topic(config.serial, protocol::LEAF_HEART_BEAT), "data", std::move(data));
}

Json section(std::initializer_list<std::pair<const char*, Json>> members) {
  Json object = Json::object();
  // An initializer list gives only const access to its members, so the values are copied, not
  // moved.
  for (const auto& [key, value] : members) object[key] = value;
  return object;
}

}  // namespace

double DeadZone::severity(double px, double py) const {
  double distance = std::hypot(px - x, py - y);
  // A radius of 0 always takes the first branch, so the division never sees it. In a zone of
  // radius 7, a point 3.5 from the centre gets 0.5.
  return distance >= radius ? 0.0 : 1.0 - distance / radius;
}

// ---- the path ----

MowingPath::MowingPath(const SimConfig& config)
    : spacing_(config.stripe_spacing), height_(config.height), step_(config.speed / config.hz) {
  // The defaults give 40 / 0.5 = 80 stripes, at x from 0 to 39.5. At least one stripe is walked,
  // also when the quotient yields no integer.
  std::optional<std::int64_t> stripes = num_text::truncate_to_integer(config.width / config.stripe_spacing);
  stripes_ = std::max<std::int64_t>(1, stripes.value_or(1));
}

std::optional<PathPoint> MowingPath::next() {
  while (stripe_ < stripes_) {
    // The far edge is included when a step lands on it. With height 25 and step 0.4 a stripe has
    // 63 points, 0 to 24.8 along; the remaining 0.2 is not carried into the next stripe, which
    // starts at its own edge.
    if (along_ <= height_) {
      bool north = stripe_ % 2 == 0;
      PathPoint point{static_cast<double>(stripe_) * spacing_, north ? along_ : height_ - along_, north ? 0.0 : 180.0};
      along_ += step_;
      return point;
    }
    ++stripe_;
    along_ = 0;
  }
  return std::nullopt;
}

// ---- RTK and the GGA sentence ----

RtkDraw draw_rtk(double severity, seeded_random::Random& random) {
  RtkDraw draw;
  // Clear sky takes one draw, the other bands two. Changing the zones therefore also shifts the
  // random values of later samples.
  if (severity <= 0) {
    draw.status = RTK_FIXED;
    draw.satellites = static_cast<int>(random.integer(18, 26));
  } else if (severity < 0.35) {
    // The chance of a fixed status falls as severity rises: at 0.2 the draw must exceed 0.4, which
    // leaves about 60 percent.
    draw.status = random.unit() > 2 * severity ? RTK_FIXED : RTK_FLOAT;
    draw.satellites = static_cast<int>(random.integer(12, 18));
  } else if (severity < 0.7) {
    draw.status = random.unit() > 0.3 ? RTK_FLOAT : RTK_SINGLE;
    draw.satellites = static_cast<int>(random.integer(6, 12));
  } else {
    draw.status = random.unit() > 0.4 ? RTK_SINGLE : RTK_NONE;
    draw.satellites = static_cast<int>(random.integer(0, 6));
  }
  return draw;
}

std::string nmea_checksum(std::string_view body) {
  unsigned char sum = 0;
  for (char c : body) sum ^= static_cast<unsigned char>(c);
  return fmt::format("{:02X}", sum);
}

std::string gga_sentence(double x, double y, int rtk_status, int satellites) {
  analysis::LatLon position = analysis::local_to_gps(ORIGIN_LAT, ORIGIN_LON, x, y);
  // The robot reports float quality for every fix short of fixed RTK.
  int quality = rtk_status == RTK_FIXED ? 4 : 5;
  // Only position, quality and satellite count vary. The time field is the same in every sentence,
  // so the moment of a sample is found in its capture line's ts.
  std::string body = fmt::format("GNGGA,120000.00,{},{},{},{},{},{},0.6,300.000,M,-33.000,M,0.4,0000",
                                 nmea_coordinate(position.lat, 2), position.lat >= 0 ? "N" : "S",
                                 nmea_coordinate(position.lon, 3), position.lon >= 0 ? "E" : "W", quality, satellites);
  // The checksum covers the text between "$" and "*", without either character.
  return "$" + body + "*" + nmea_checksum(body);
}

// ---- the status payload ----

Json status_payload(const SimConfig& config, const PathPoint& point, double ts, const RtkDraw& rtk,
                    seeded_random::Random& random) {
  double elapsed = ts - config.start_ts;
  // Linear drain, held at 0: with the defaults, 95 percent at the start is 73 after one hour.
  double battery = std::max(0.0, config.battery_start - config.battery_per_hour * elapsed / 3600.0);
  double base_temperature = 24.0 + elapsed / 900.0;
  // The draws, in their fixed order.
  double cells[6];
  // Index 3 is the hot cell, 6.2 above the others before the random spread; it is written as
  // temperature4. The shared base rises by 4 degrees an hour.
  for (int i = 0; i < 6; ++i) cells[i] = base_temperature + random.uniform(-0.4, 0.4) + (i == 3 ? 6.2 : 0.0);
  // Negative, since the battery is discharging.
  double current = -random.uniform(7.5, 9.5);
  int obstacle = random.unit() < 0.005 ? 1 : 0;
  std::int64_t wifi = random.integer(-72, -48);
  std::int64_t lte = random.integer(-105, -70);
  std::int64_t halow = random.integer(-80, -55);
  double ambient = 19.0 + random.uniform(-1.5, 1.5);
  std::int64_t rain = random.integer(0, 12);

  Json battery_msg = section({{"capacity", rounded(battery, 1)},
                              {"voltage", rounded(54.2 - (95.0 - battery) * 0.06, 2)},
                              {"current", rounded(current, 2)},
                              {"health", 98},
                              {"status", 0},
                              {"temp_err", 0}});
  for (int i = 0; i < 6; ++i) battery_msg["temperature" + std::to_string(i + 1)] = rounded(cells[i], 1);

  Json payload = Json::object();
  payload["version"] = "3.13.0";
  payload["CombinedOdom"] =
      section({{"x", rounded(point.x, 3)}, {"y", rounded(point.y, 3)}, {"phi", rounded(point.heading, 1)}});
  payload["RTKMSG"] = section({{"status", rtk.status}, {"sat_num", rtk.satellites}});
  // Built from the same draw as RTKMSG, so the satellite counts agree. The quality need not equal
  // the status: single, status 1, appears as 5.
  payload["rtk_base_data"] =
      section({{"rover", section({{"gngga", gga_sentence(point.x, point.y, rtk.status, rtk.satellites)}})}});
  payload["BatteryMSG"] = std::move(battery_msg);
  payload["StateMSG"] = section({{"working_state", 1},
                                 {"error_code", 0},
                                 {"stuck", 0},
                                 {"obstacle", obstacle},
                                 {"on_going_planning", 1},
                                 {"planning_paused", 0},
                                 {"on_going_recharging", 0},
                                 {"person_detect_status", 0},
                                 {"robot_follow_state", 0},
                                 {"enable_sound", 1},
                                 {"volume", 0.7}});
  payload["HeadMsg"] = section({{"head_type", 3}});
  payload["HeadSerialMsg"] = section({{"head_sn", "SIMHEAD0001"}});
  payload["BodyVersionMsg"] = section({{"body_fw_version", "3.13.0"}});
  payload["HeadAndVersionCheck"] = section({{"head_firmware_version", "3.13.0"}});
  payload["LedInfoMSG"] = section({{"led_head", 0}});
  payload["WifiInfo"] = section({{"signal", wifi}});
  payload["net_module_status"] = section({{"lte_rssi", lte}});
  payload["halow_status"] = section({{"strength", halow}});
  payload["route_priority"] = section({{"hg0", 0}, {"wlan0", 1}, {"wwan0", -1}});
  payload["EletricMSG"] = section({{"body_ambient_ntc_temp", rounded(ambient, 1)}});
  payload["RunningStatusMSG"] = section({{"rain_sensor_data", rain}});
  payload["mower_head_info01"] = section({{"rain_sensor", 0}});
  return payload;
}

// ---- the capture ----

SimConfig ending_at(SimConfig config, double end_ts, std::int64_t max_samples) {
  // Checked here because the rate is divided by below; the remaining settings are checked when
  // generate validates the configuration.
  require(std::isfinite(config.hz) && config.hz > 0, "the status rate (hz) must be a number above 0");
  require(std::isfinite(end_ts), "the end time must be a number");
  MowingPath mowing(config);
  // The path is walked once just to count its points, so the count matches what generate will
  // write, provided it gets the same sample limit.
  std::int64_t lines = 0;
  while (lines < max_samples && mowing.next()) ++lines;
  // n lines span n - 1 intervals: 10 lines at 1 Hz start 9 s before the end. With no lines the
  // start is the end itself.
  config.start_ts = end_ts - static_cast<double>(std::max<std::int64_t>(lines - 1, 0)) / config.hz;
  return config;
}

SimSummary generate(const std::filesystem::path& path, const SimConfig& config, const std::vector<DeadZone>& dead_zones,
                    std::int64_t max_samples) {
  validate(config, dead_zones, max_samples);
  SimSummary summary{path, 0, 0, 0.0, config.serial, dead_zones};
  seeded_random::Random random(config.seed);
  MowingPath mowing(config);
  double ts = config.start_ts;
  double next_heartbeat = config.start_ts;
  std::string capture;
  while (summary.samples < max_samples) {
    std::optional<PathPoint> point = mowing.next();
    if (!point) break;
    // The RTK draws must come before those in status_payload; swapping them would change the
    // capture that a seed gives.
    RtkDraw rtk = draw_rtk(severity_at(dead_zones, *point), random);
    if (rtk.status != RTK_FIXED) summary.degraded_samples += 1;
    capture += status_line(config, ts, status_payload(config, *point, ts, rtk, random));
    summary.samples += 1;
    // The first heartbeat follows the first status line and shares its time. Heartbeats are
    // considered only at samples, so with an interval shorter than the sample period there is one
    // per status line.
    if (ts >= next_heartbeat) {
      capture += heartbeat_line(config, ts);
      next_heartbeat = ts + config.heartbeat_seconds;
    }
    ts += 1.0 / config.hz;
  }
  // The last sample counts as a full period: 10 samples at 1 Hz make 10 s, though their times span
  // 9.
  summary.duration_s = static_cast<double>(summary.samples) / config.hz;
  // A bare file name has no folder to create. Folders that already exist are not an error.
  if (path.has_parent_path()) {
    std::error_code error;
    std::filesystem::create_directories(path.parent_path(), error);
    if (error) throw FileError("cannot create the folder " + path.parent_path().string() + ": " + error.message());
  }
  // Reached only after every sample is built and the folder exists, so an earlier failure leaves a
  // previous capture untouched.
  atomic_file::write(path, capture);
  return summary;
}

}  // namespace corvale::simulate
