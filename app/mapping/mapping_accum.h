// The running state of one all-time map view (MapAccumulator) and its file in `mapcache/` of the
// data directory, tied to the origin it was projected from and to the recording's count of edited
// samples, so a file that no longer matches the recording is ignored and rebuilt. The driven path
// is kept thinned as it grows, a track per robot, so the state and its file stay the size of the
// grid and the drawn path, not of the recording; the file is read and written as a stream. Disk problems never fail a build: loading answers absent, a failed
// write is reported once. AccumFiles is not synchronised: the pipeline's accumulator lock guards it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "analysis/incremental_grid.h"
#include "analysis/local_frame.h"
#include "app/base/clock.h"
#include "app/base/json.h"
#include "app/mapping/mapping_origin.h"
#include "app/mapping/mapping_tracks.h"
#include "app/store/record_store.h"

namespace corvale::mapping {

inline constexpr int ACCUM_VERSION = 6;
inline constexpr std::string_view MAPCACHE_DIR = "mapcache";
inline constexpr double ACCUM_WRITE_INTERVAL_S = 300.0;
inline constexpr double STALE_TEMP_S = 86400.0;
// A cache file that inflates past this is damaged, not a season of recording.
inline constexpr std::size_t ACCUM_MAX_BYTES = std::size_t{2} << 30;

// Names one all-time view and the origin its grid was projected from.
struct AccumKey {
  std::string db;
  std::string serial;  // "" for all robots
  double cell_size = 0.0;
  double origin_lat = 0.0;  // rounded to 7 decimals
  double origin_lon = 0.0;

  static AccumKey make(const std::string& db, const std::string& serial, double cell_size, analysis::LatLon origin);
  // The same recording, serial and cell size, whatever the origin.
  bool same_view(const AccumKey& other) const;
  Json to_json() const;  // [db, serial, cell size, lat, lon]
  auto operator<=>(const AccumKey&) const = default;
};

struct MapAccumulator {
  std::unique_ptr<analysis::IncrementalGrid> grid;
  RobotTracks tracks;                     // the driven paths, thinned as they grow
  double first_ts = 0.0;                  // the oldest folded sample
  std::optional<analysis::FrameFit> fit;  // made at the first build
  std::int64_t strong_n = 0;
  std::int64_t strong_total = 0;
  bool simulated = false;
  // The newest sample id folded in: a fold reads the rows above it, so rows committed
  // late by another robot are folded even when older than the grid's newest time.
  std::int64_t last_id = 0;
};

// "<16 hex of SHA-1 of db|serial|cell size>": one file per view whatever the origin.
std::string accum_tag(const std::string& db, const std::string& serial, double cell_size);

class AccumFiles {
 public:
  AccumFiles(DataDir data_dir, Clock& clock) : data_dir_(std::move(data_dir)), clock_(clock) {}

  // The saved accumulator of `key` when it matches the recording and its tracks can answer
  // paths of `budget` (see RobotTracks), else absent.
  std::unique_ptr<MapAccumulator> load(const AccumKey& key, storage::RecordStore& store, std::size_t budget);
  // Writes the accumulator whole as a gzip stream of its JSON text (temporary file, then
  // rename), one file per (recording, serial, cell size), with the recording's edit count
  // read before the rows were folded (`edits`), and sweeps day-old temporary files. A failure
  // is logged once per process and leaves the key due.
  void persist(const AccumKey& key, const MapAccumulator& accum, std::optional<std::int64_t> edits);
  // Never written in this process, or ACCUM_WRITE_INTERVAL_S since the last write.
  bool due(const AccumKey& key) const;
  // Deletes every file in mapcache/ and forgets the write times; ignores failures.
  void drop_all();

  std::filesystem::path folder() const { return data_dir_() / std::string(MAPCACHE_DIR); }

 private:
  void sweep_temporaries(const std::filesystem::path& folder) const;

  DataDir data_dir_;
  Clock& clock_;
  std::map<AccumKey, double> written_;  // monotonic time of the last successful write
  bool reported_ = false;
};

}  // namespace corvale::mapping
