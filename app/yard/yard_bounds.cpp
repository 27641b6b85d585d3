/*
 * A cache miss runs two steps: frame() asks the aerial service for the frame of the recorded
 * fixes, then mapped_bounds() places the zones of the newest stored map and offers their box to
 * widen it. The placing rests on pairs of robot-frame and GPS positions measured from the core's
 * origin, which robot_fit() uses too. A failure while the map is read or placed costs only the
 * widening; a failure in the first step gives an absent answer, which is cached as well.
 */
#include "app/yard/yard_bounds.h"

#include "app/base/log.h"
#include "app/mapping/plan.h"
#include "app/store/reads/positions.h"
#include "app/store/storage_serials.h"

namespace corvale::yard_bounds {
namespace {

storage::Serial serial_of(const std::string& core) { return core.empty() ? storage::Serial() : storage::Serial(core); }

std::string robot_words(const std::string& core) { return core.empty() ? "this robot" : core; }

// Robot-frame and GPS positions of the same fixed-RTK samples, for placing the yard map.
std::vector<analysis::FramePair> fit_pairs(storage::RecordStore& store, const std::string& core,
                                           const analysis::LatLon& reference) {
  std::vector<analysis::FramePair> pairs;
  for (const storage::Row& row : storage::reads::frame_pairs(store, core, MAP_FIT_SAMPLES)) {
    std::optional<double> lat = row["latitude"].real();
    std::optional<double> lon = row["longitude"].real();
    // The conversion needs both coordinates, so a row lacking either adds no pair, and the list
    // can come out empty.
    if (!lat || !lon) continue;
    analysis::EastNorth en = analysis::gps_to_local_en(reference.lat, reference.lon, *lat, *lon);
    pairs.push_back({row["x"].real(), row["y"].real(), en.east, en.north});
  }
  return pairs;
}

}  // namespace

std::optional<std::optional<Bounds>> BoundsCache::get(const std::string& key) const {
  std::lock_guard lock(lock_);
  auto it = entries_.find(key);
  // The outer optional says whether there is an entry, the inner one whether the yard has bounds.
  // An entry put at 100 s still answers at 3699 s and is stale at 3700 s; it stays in the map
  // until a put, drop or clear.
  if (it == entries_.end() || clock_.monotonic() - it->second.first >= BOUNDS_TTL_S) return std::nullopt;
  return it->second.second;
}

void BoundsCache::put(const std::string& key, std::optional<Bounds> bounds) {
  std::lock_guard lock(lock_);
  // Assigning over an old entry also restarts its age; a plain insert would leave the stale one in
  // place.
  entries_.insert_or_assign(key, std::pair{clock_.monotonic(), std::move(bounds)});
}

void BoundsCache::clear() {
  std::lock_guard lock(lock_);
  entries_.clear();
}

void BoundsCache::drop(const std::string& key) {
  std::lock_guard lock(lock_);
  entries_.erase(key);
}

std::optional<Bounds> YardFraming::yard_bounds(const std::string& core) {
  // This tests only the outer optional, so a cached absent answer is returned here too and the
  // framing is not repeated.
  if (auto cached = cache_.get(core)) return *cached;
  std::optional<Bounds> result = frame(core);
  cache_.put(core, result);
  return result;
}

std::optional<Bounds> YardFraming::frame(const std::string& core) {
  std::optional<Bounds> frame;
  try {
    frame =
        parts_.aerial.yard_frame(parts_.store, core, serial_of(core), parts_.data_dir() / std::string(YARD_FRAME_FILE));
  } catch (const std::exception& error) {
    log::named<"yard">()->debug("could not frame the yard of {}: {}", robot_words(core), error.what());
    // The caller caches this absent answer, so the framing is not tried again until the entry
    // expires or is cleared.
    return std::nullopt;
  }
  if (!frame) return std::nullopt;
  if (frame->dropped && *frame->dropped > 0) {
    log::named<"yard">()->info("map frame ignored {} impossible fix(es) for {}", *frame->dropped, robot_words(core));
  }
  // A new install that has driven only part of a large property still frames the whole yard.
  if (std::optional<Bounds> mapped = mapped_bounds(core, *frame)) return parts_.aerial.widen(*frame, *mapped);
  return frame;
}

std::optional<analysis::LatLon> YardFraming::reference(const std::string& core) {
  try {
    return parts_.origins.origin(&parts_.store, serial_of(core), parts_.db);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

std::optional<analysis::FrameFit> YardFraming::robot_fit(const std::string& core) {
  try {
    const analysis::LatLon ref = parts_.origins.origin(&parts_.store, serial_of(core), parts_.db);
    const std::vector<analysis::FramePair> pairs = fit_pairs(parts_.store, core, ref);
    return analysis::fit_local_frame(pairs);
  } catch (const std::exception& error) {
    log::named<"yard">()->debug("could not fit the map frame of {}: {}", robot_words(core), error.what());
    return std::nullopt;
  }
}

std::optional<Bounds> YardFraming::mapped_bounds(const std::string& core, const Bounds& driven) {
  std::vector<plan::Zone> zones;
  std::optional<analysis::LatLon> ref;
  try {
    // The map is read first, so a core without one costs no origin lookup and no query for pairs.
    std::optional<storage::MapSnapshot> map = parts_.store.latest_map(serial_of(core));
    if (!map) return std::nullopt;
    ref = parts_.origins.origin(&parts_.store, serial_of(core), parts_.db);
    // The pairs are measured from the same reference that map_bounds() gets below; two different
    // points would shift the zones on the ground.
    std::vector<analysis::FramePair> pairs = fit_pairs(parts_.store, core, *ref);
    zones = plan::zones_from_map(map->map, analysis::fit_local_frame(pairs));
  } catch (const std::exception& error) {
    log::named<"yard">()->debug("could not place the yard map for framing: {}", error.what());
    return std::nullopt;
  }
  if (zones.empty()) return std::nullopt;
  auto [box, dropped] = parts_.aerial.map_bounds(zones, *ref, driven);
  if (dropped > 0) {
    log::named<"yard">()->info("map frame ignored {} map point(s) implausibly far out for {}", dropped,
                               robot_words(core));
  }
  return box;
}

std::pair<double, double> wall_offset(const config::Settings& settings, const std::vector<std::string>& watched) {
  // An empty list gets no offset either, and front() is reached only with exactly one core.
  if (watched.size() != 1) return {0.0, 0.0};
  return settings.aerial_offset(watched.front());
}

}  // namespace corvale::yard_bounds
