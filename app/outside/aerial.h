// Where the yard is on the Earth and which box of ground a photo of it must show: the robust
// frame of the recorded positions (held per key, kept in yardframe.json), the photo box around
// it, where a photo's corners fall in the map's east/north metres, and the wall's margin and
// offset. Pure functions are safe from any thread; HeldFrames is too. Only a failing query
// throws, and only out of robust_bounds and a refit.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "analysis/local_frame.h"
#include "app/store/query_fn.h"
#include "app/store/reads/aerial_samples.h"
#include "app/store/record_store.h"

namespace corvale::aerial {

inline constexpr double MARGIN = 1.12;
inline constexpr double OUTLIER_SIGMA = 6.0;
inline constexpr double FRAME_TTL_S = 86400.0;
// Newer fixes this far outside a held frame still fit it: about 2.2 m of latitude.
inline constexpr double FRAME_SLACK_DEG = 2e-05;
inline constexpr double MIN_ASPECT = 0.25;
inline constexpr double MAX_ASPECT = 4.0;
inline constexpr double FRAME_LIMIT_M = 1000.0;
inline constexpr double METRES_PER_DEGREE = 111320.0;

// A box on the Earth in degrees: south, north, west, east.
struct Box {
  double south = 0.0;
  double north = 0.0;
  double west = 0.0;
  double east = 0.0;
  bool operator==(const Box&) const = default;
};

// The frame of recorded positions: `n` positions inside, `dropped` ignored as outliers.
struct Frame {
  Box box;
  std::int64_t n = 0;
  std::int64_t dropped = 0;
  bool operator==(const Frame&) const = default;
};

// Which positions a frame is fitted from (every robot's by default).
using Selection = storage::reads::FrameSelection;

// The frame of the positions `selection` picks: mean ± sigma standard deviations in each axis,
// the extent of the real positions inside. Absent with no rows or nothing inside. Two aggregate
// passes; rows never come into memory.
std::optional<Frame> robust_bounds(const storage::QueryFn& query, const Selection& selection = {},
                                   double sigma = OUTLIER_SIGMA);

// Frames held per key, refitted only when they age out or newer fixes fall outside them.
// The key's parts are joined with "|" (in memory and in the file). Safe from any thread:
// entries and read marks are touched under one lock, queries run outside it.
class HeldFrames {
 public:
  HeldFrames() = default;
  HeldFrames(const HeldFrames&) = delete;
  HeldFrames& operator=(const HeldFrames&) = delete;

  // The frame of `key` over the caller's selection, fitted from its RTK-fixed positions, or from
  // all of them when none is fixed. With a `persist` path, that file's entries are read once per
  // path and every refit rewrites it.
  std::optional<Frame> yard_frame(const storage::QueryFn& query, const std::vector<std::string>& key,
                                  const Selection& selection, const std::optional<std::filesystem::path>& persist,
                                  double now);
  // Drops every held frame (empty prefix) or those whose joined key begins with `prefix`.
  void forget_frames(std::string_view prefix = {});

 private:
  struct Entry {
    double at = 0.0;
    std::optional<Frame> box;
    std::string where;
    double last_ts = 0.0;
  };
  std::optional<Entry> held(const std::string& key, const std::optional<std::filesystem::path>& persist);
  void hold(const std::string& key, Entry entry, const std::optional<std::filesystem::path>& persist);
  void read_file(const std::filesystem::path& path);

  std::mutex lock_;
  std::map<std::string, Entry> entries_;
  std::set<std::filesystem::path> read_;
};

// A box of `aspect` (width / height, clamped to MIN_ASPECT..MAX_ASPECT; 0 means 1) around the
// extent, tall enough that the whole extent fits, times `margin`.
Box square_bbox(const Box& extent, double margin = MARGIN, double aspect = 1.0);
// The box moved back by the photo offset (metres east and north).
Box shifted(const Box& box, double east = 0.0, double north = 0.0);
// The box to fetch a photo for: square_bbox, then shifted back by the offset.
Box yard_box(const Box& extent, double east, double north, double margin, double aspect);

// Where a photo covering `box` lies in the east/north frame of `reference`, offset applied.
struct Placement {
  double east0 = 0.0;
  double east1 = 0.0;
  double north0 = 0.0;
  double north1 = 0.0;
};
Placement placement(const analysis::LatLon& reference, const Box& box, double east = 0.0, double north = 0.0);

// Ground width divided by height, clamped to MIN_ASPECT..MAX_ASPECT.
double box_aspect(const Box& box);
// The margin of a wall_map_zoom name; an unknown or empty name gives MARGIN.
double wall_margin(std::string_view zoom);
// The pair a wall photo takes: the one pair when exactly one is given, else (0, 0).
std::pair<double, double> wall_offset(const std::vector<std::pair<double, double>>& offsets);

// A zone of the yard map as (east, north) metres.
using ZonePoints = std::vector<analysis::EastNorth>;
// The extent of the zone points within `limit_m` of the driven frame's middle, and how many
// points lay farther out. Absent (and 0) without zones or with nothing left.
std::pair<std::optional<Box>, std::int64_t> map_bounds(const std::vector<ZonePoints>& zones,
                                                       const analysis::LatLon& reference, const Box& driven,
                                                       double limit_m = FRAME_LIMIT_M);
// The smallest box holding both.
Box widen(const Box& box, const Box& other);

}  // namespace corvale::aerial
