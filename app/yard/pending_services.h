// What the yard caches and the map routes reach beyond the store, as small interfaces: the
// alert rules' fault-code memo and the aerial framing and photos. The program's own are
// alerts::fault_code_memo() and aerial_service::AerialService; tests use the doubles of
// tests/fakes/fake_aerial.h. Implementations are safe from any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "analysis/local_frame.h"
#include "app/base/json.h"
#include "app/mapping/plan.h"
#include "app/store/record_store.h"

namespace corvale::pending {

// The alert rules' memo of fault codes seen in the recording.
class FaultCodeMemo {
 public:
  virtual ~FaultCodeMemo() = default;
  virtual void forget_codes_seen() = 0;
};

// A box on the Earth in degrees: a south, b north, c west, d east; `dropped` counts the
// positions left out as outliers when it was framed from recorded fixes.
struct Bounds {
  double a = 0.0;
  double b = 0.0;
  double c = 0.0;
  double d = 0.0;
  std::optional<std::int64_t> dropped;
};

// One photo under the map, as the aerial routes ask for it.
// The default photo box margin factor.
inline constexpr double MARGIN = 1.12;

struct PhotoAsk {
  std::string source;  // "usgs" or "google"
  std::string google_key;
  Bounds bounds;
  double offset_east = 0.0;
  double offset_north = 0.0;
  double margin = 0.0;
  double shape = 1.0;
  std::optional<analysis::LatLon> reference;  // of the core; absent for the all-cores photo
  std::string key;                            // the core ("" for all)
  std::filesystem::path folder;               // aerial/ in the data directory
};

struct Photo {
  Json placement;  // {east0, east1, north0, north1}
  std::filesystem::path file;
};

// Where the yard is on the Earth and what it looks like from above.
class Aerial {
 public:
  virtual ~Aerial() = default;

  // The frame of the recorded fixes of one key (("local", core)), kept in `persist`;
  // absent when nothing can be framed yet.
  virtual std::optional<Bounds> yard_frame(storage::RecordStore& store, const std::string& key,
                                           const storage::Serial& serial, const std::filesystem::path& persist) = 0;
  // The box of the yard map's zones around `driven`, and how many map points were dropped as
  // implausibly far out.
  virtual std::pair<std::optional<Bounds>, std::int64_t> map_bounds(const std::vector<plan::Zone>& zones,
                                                                    const analysis::LatLon& reference,
                                                                    const Bounds& driven) = 0;
  virtual Bounds widen(const Bounds& frame, const Bounds& box) = 0;
  // Drops the held yard frames whose key begins with one of the prefixes.
  virtual void forget_frames(const std::vector<std::string>& prefixes) = 0;

  // The photo (placement and file) for the ask; throws when none can be had.
  virtual Photo photo(const PhotoAsk& ask) = 0;
  // Where on the Earth the ask's photo is drawn: what its source covers of its box without the
  // offset, so the picture of the corrected ground lands slid by the owner's correction.
  virtual Bounds geo_box(const PhotoAsk& ask) = 0;
  // The imagery catalogue's record (`images`, `date`, `year`, `resolution`) for the default
  // photo box of the ask, or absent.
  virtual std::optional<Json> vintage(const PhotoAsk& ask) = 0;
  virtual std::string caption(std::string_view source, const std::optional<Json>& vintage) = 0;
  virtual Json debug_info(const PhotoAsk& ask, const std::optional<Json>& vintage) = 0;
  // Deletes the cached photo file of the ask's default box; true when one was deleted.
  virtual bool drop_cached_photo(const PhotoAsk& ask) = 0;
  // The photo margin of a wall_map_zoom setting.
  virtual double wall_margin(std::string_view zoom) = 0;
};

}  // namespace corvale::pending
