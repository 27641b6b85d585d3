// The simulator: a synthetic mowing session written as a replay capture, so the recorder, the
// store and the coverage analysis can be tried without a robot; the data is fabricated. One seed
// gives the same capture every time, with any standard library. Pure apart from the file written;
// bad settings fail with ValueError naming the setting, an unwritable file with FileError.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/base/json.h"
#include "app/base/seeded_random.h"

namespace corvale::simulate {

inline constexpr int RTK_FIXED = 4;
inline constexpr int RTK_FLOAT = 5;
inline constexpr int RTK_SINGLE = 1;
inline constexpr int RTK_NONE = 0;
// The demonstration origin the robot frame is placed at.
inline constexpr double ORIGIN_LAT = 44.5;
inline constexpr double ORIGIN_LON = -89.5;
inline constexpr std::int64_t MAX_SAMPLES = 20000;

struct SimConfig {
  std::string serial = "SIMULATED0001";
  double width = 40.0;          // metres along the robot's X axis
  double height = 25.0;         // metres along Y
  double stripe_spacing = 0.5;  // metres between stripes
  double speed = 0.4;           // metres per second
  double hz = 1.0;              // status messages per second
  double heartbeat_seconds = 30.0;
  // Fixed, so a capture is the same every time; ending_at() places a session at a moment.
  double start_ts = 1754000000.0;
  double battery_start = 95.0;  // percent
  double battery_per_hour = 22.0;
  std::uint64_t seed = 20260809;
  bool compress = true;  // payload_hex of the robot's compressed bytes, else plain `data`
};

// A circle of poor sky view in the robot's local metres.
struct DeadZone {
  double x = 0;
  double y = 0;
  double radius = 0;
  // 0 at or beyond the radius, rising to 1 at the centre.
  double severity(double px, double py) const;
  bool operator==(const DeadZone&) const = default;
};

inline const std::vector<DeadZone> DEFAULT_DEAD_ZONES = {{30.0, 18.0, 7.0}};

struct SimSummary {
  std::filesystem::path path;
  std::int64_t samples = 0;           // status lines written
  std::int64_t degraded_samples = 0;  // status lines whose RTK status is not fixed
  double duration_s = 0;              // samples / hz
  std::string serial;
  std::vector<DeadZone> dead_zones;
};

// Writes the capture to `path` (creating its folders; the file is replaced whole) and
// says what it holds: a machine mowing back and forth over a rectangle while its battery
// drains and one cell runs hot, its RTK degrading inside the circular dead zones. An empty
// `dead_zones` means no dead zone at all.
SimSummary generate(const std::filesystem::path& path, const SimConfig& config = {},
                    const std::vector<DeadZone>& dead_zones = DEFAULT_DEAD_ZONES,
                    std::int64_t max_samples = MAX_SAMPLES);

// The configuration with its start placed so that the capture's last status line falls at
// `end_ts`: a session written now ends now, where the fixed default start lies months back
// and a recording's retention would delete it at once. ValueError for a rate that is not
// above 0.
SimConfig ending_at(SimConfig config, double end_ts, std::int64_t max_samples = MAX_SAMPLES);

// ---- the pieces, for tests and for other generators ----

struct PathPoint {
  double x = 0;
  double y = 0;
  double heading = 0;  // 0.0 going north, 180.0 going south
};

// The boustrophedon: max(1, trunc(width / stripe_spacing)) stripes at x = s * spacing, even
// ones north from y 0, odd ones south from y height, one point per speed / hz metres.
class MowingPath {
 public:
  explicit MowingPath(const SimConfig& config);
  // The next point, or absent after the last stripe.
  std::optional<PathPoint> next();

 private:
  double spacing_;
  double height_;
  double step_;
  std::int64_t stripes_;
  std::int64_t stripe_ = 0;
  double along_ = 0;
};

struct RtkDraw {
  int status = RTK_FIXED;
  int satellites = 0;
};

// The RTK status and satellites for a severity, drawn in that order.
RtkDraw draw_rtk(double severity, seeded_random::Random& random);

// The exclusive-or of the body's character codes as two upper-case hexadecimal digits.
std::string nmea_checksum(std::string_view body);

// The rover's GGA sentence at robot-frame point (x, y) around the demonstration origin.
std::string gga_sentence(double x, double y, int rtk_status, int satellites);

// The robot's status payload at one point, with its per-line draws taken from `random`
// after the RTK draws (cell temperatures, current, obstacle, Wi-Fi, LTE, HaLow, ambient
// temperature, rain).
Json status_payload(const SimConfig& config, const PathPoint& point, double ts, const RtkDraw& rtk,
                    seeded_random::Random& random);

}  // namespace corvale::simulate
