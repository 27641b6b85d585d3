// Where a core's yard is on the Earth (its bounds), shared by every photo, radar and weather view:
// the frame of the recorded fixes, widened by the stored yard map's own extent, cached per core.
// Safe from any thread; the store, origins and aerial services must outlive this object. Framing
// never throws: failures give absent.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/base/clock.h"
#include "app/mapping/mapping_origin.h"
#include "app/settings/config.h"
#include "app/store/record_store.h"
#include "app/yard/pending_services.h"

namespace corvale::yard_bounds {

using pending::Bounds;

inline constexpr double BOUNDS_TTL_S = 3600.0;
// Pairs of robot-frame and GPS positions the map placement averages; a reflection and a
// translation need few, the rest only average GPS noise.
inline constexpr std::int64_t MAP_FIT_SAMPLES = 2000;
inline constexpr std::string_view YARD_FRAME_FILE = "yardframe.json";

// Bounds per core for BOUNDS_TTL_S, absent answers included: a yard without a fix stays
// unframed until the entry ages out or an invalidation clears it. Its lock is held only for a
// single read or write, never during a computation: two threads framing one core at once only
// repeat the work.
class BoundsCache {
 public:
  explicit BoundsCache(Clock& clock) : clock_(clock) {}
  BoundsCache(const BoundsCache&) = delete;
  BoundsCache& operator=(const BoundsCache&) = delete;

  // The entry of `key` younger than BOUNDS_TTL_S (an absent answer is an entry too).
  std::optional<std::optional<Bounds>> get(const std::string& key) const;
  void put(const std::string& key, std::optional<Bounds> bounds);
  void clear();
  void drop(const std::string& key);

 private:
  Clock& clock_;
  mutable std::mutex lock_;
  std::map<std::string, std::pair<double, std::optional<Bounds>>> entries_;
};

struct FramingParts {
  storage::RecordStore& store;
  mapping::Origins& origins;
  std::filesystem::path db;
  pending::Aerial& aerial;
  mapping::DataDir data_dir;
  Clock& clock;
};

class YardFraming {
 public:
  explicit YardFraming(FramingParts parts) : parts_(parts), cache_(parts.clock) {}
  YardFraming(const YardFraming&) = delete;
  YardFraming& operator=(const YardFraming&) = delete;

  // The bounds of `core` ("" for every position), cached.
  std::optional<Bounds> yard_bounds(const std::string& core);
  // The stored yard map's extent around `driven`, or absent (no map, no fit, no zones).
  std::optional<Bounds> mapped_bounds(const std::string& core, const Bounds& driven);
  // The reference point of `core`, absent when it has no positioned sample.
  std::optional<analysis::LatLon> reference(const std::string& core);
  // The offset between the robot's map frame and the east/north frame of `reference`, fitted
  // to the core's fixed-RTK samples that carry both; absent without such samples.
  std::optional<analysis::FrameFit> robot_fit(const std::string& core);

  BoundsCache& cache() { return cache_; }
  pending::Aerial& aerial() { return parts_.aerial; }

 private:
  std::optional<Bounds> frame(const std::string& core);

  FramingParts parts_;
  BoundsCache cache_;
};

// The photo offset a wall view uses: one watched core gives its own, several give none.
std::pair<double, double> wall_offset(const config::Settings& settings, const std::vector<std::string>& watched);

}  // namespace corvale::yard_bounds
