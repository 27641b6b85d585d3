// Recurring trouble spots: grid cells that go wrong on most of their passes, grouped into touching
// patches and told as one sentence placed from the dock, sorted by what the owner would do about
// them (sky view against the correction stream). Pure functions over samples in time order, safe
// from any thread; unreadable or missing values never fail, they count as no evidence.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace corvale::trouble {

// Separate passes a cell needs before it can be called a trouble spot.
inline constexpr std::int64_t MIN_PASSES = 3;
inline constexpr double BAD_SHARE_OF_A_VISIT = 0.5;
inline constexpr double STALL_SECONDS = 45.0;
inline constexpr double STALL_MOVEMENT_M = 0.5;
inline constexpr std::int64_t DROPPED_QUALITY = 2;
inline constexpr double STOPPED_SPEED = 0.01;
inline constexpr double BAD_SHARE_OF_VISITS = 0.5;
inline constexpr double STALE_CORRECTION_S = 8.0;
inline constexpr double VISIT_GAP_S = 60.0;
inline constexpr double STRONG_LOCK = 0.9;
inline constexpr double POOR_LOCK_RATIO = 0.25;
inline constexpr std::int64_t MIN_QUALITY_SAMPLES = 20;
inline constexpr double BAD_HEADING_SHARE = 0.5;
inline constexpr double AREA_STALE_AFTER_S = 300.0;
inline constexpr double FEET_PER_METRE = 3.280839895;
inline constexpr std::string_view GPS = "gps";
inline constexpr std::string_view RTK = "rtk";

inline constexpr std::string_view STOPPED_NO_FIX = "stopped, with no GPS fix";
inline constexpr std::string_view LOST_FIX = "lost its GPS fix";
inline constexpr std::string_view BAD_HEADING = "could not trust its heading";
inline constexpr std::string_view POOR_LOCK = "rarely gets a strong satellite lock";
inline constexpr std::string_view APPROXIMATE = "dropped to an approximate position";
inline constexpr std::string_view STALE_CORRECTIONS = "ran on stale RTK corrections";

// Each kind (the phrase the sentence uses) with its category.
inline constexpr std::array<std::pair<std::string_view, std::string_view>, 6> KINDS = {{
    {STOPPED_NO_FIX, GPS},
    {LOST_FIX, GPS},
    {BAD_HEADING, GPS},
    {POOR_LOCK, GPS},
    {APPROXIMATE, RTK},
    {STALE_CORRECTIONS, RTK},
}};

inline constexpr std::array<std::string_view, 8> COMPASS = {"north", "north-east", "east", "south-east",
                                                            "south", "south-west", "west", "north-west"};

// One positioned recording row in the local east/north frame.
struct Sample {
  double ts = 0.0;
  std::optional<double> east;
  std::optional<double> north;
  std::optional<std::int64_t> rtk_status;  // 4 fixed, 5 float, 0..2 no usable fix
  std::optional<double> rtcm_age;          // seconds since the last correction
  std::optional<double> wheel_left;
  std::optional<double> wheel_right;
  std::optional<double> quality;  // positioning confidence 0..1
  std::optional<bool> heading_trustworthy;
};

struct Spot {
  double east = 0.0;
  double north = 0.0;
  double size_m = 0.0;
  std::int64_t passes = 0;
  std::int64_t bad_passes = 0;
  std::string kind;
  std::optional<std::string> area;
  std::optional<double> strong_here;
  std::optional<double> strong_yard;
  std::optional<double> distance_m;
  std::optional<std::string> bearing;
  std::int64_t stopped = 0;

  double share() const { return passes == 0 ? 0.0 : static_cast<double>(bad_passes) / static_cast<double>(passes); }
  // The kind's category; "gps" for a kind not in KINDS.
  std::string_view category() const;

  struct Measures {
    std::string size;
    std::optional<std::string> away;  // absent without a distance
  };
  // "metric" gives metres; anything else feet.
  Measures measures(std::string_view units = "imperial") const;
  std::string sentence(std::string_view units = "imperial") const;

  bool operator==(const Spot&) const = default;
};

// (ts, area id) pairs oldest first: what plan feedback said the robot was working on.
using PlanRow = std::pair<double, std::int64_t>;
// The area id of the newest pair at or before ts, absent when none or older than stale_after.
using AreaLookup = std::function<std::optional<std::int64_t>(double ts, double stale_after)>;

AreaLookup area_lookup(std::vector<PlanRow> plan_rows);

// The compass word of (east, north) seen from (from_east, from_north).
std::string bearing_from(double east, double north, double from_east, double from_north);

struct Dock {
  double east = 0.0;
  double north = 0.0;
};

// Up to `limit` spots, best first. With plan rows, samples outside any planned area (no
// area id within AREA_STALE_AFTER_S before them) are ignored.
std::vector<Spot> find(std::span<const Sample> samples, double cell_size, std::optional<Dock> dock = std::nullopt,
                       const std::map<std::int64_t, std::string>* area_names = nullptr,
                       const std::vector<PlanRow>* plan_rows = nullptr, std::size_t limit = 8);

}  // namespace corvale::trouble
