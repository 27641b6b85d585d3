// Sample rows written straight into a recording, for tests and benchmarks of the readers:
// any column can be set, and a season of rows goes in within seconds (through
// Storage::add every row would first be a robot message). Positions are given in metres
// east and north of YARD_BASE. One writer per thread; the recording must already exist
// (open a Storage on it first, which creates the tables).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "analysis/local_frame.h"
#include "app/store/sqlite.h"
#include "app/store/storage_types.h"

namespace corvale::testing {

inline constexpr analysis::LatLon YARD_BASE{45.2083, -90.39};

// Column name and value pairs of one sample row.
using Columns = std::vector<std::pair<std::string, sqlite::Value>>;

// latitude and longitude of a point (east, north) metres from YARD_BASE, and its rtk_status.
Columns positioned(double east, double north, std::int64_t rtk_status = 4, Columns more = {});

class SampleWriter {
 public:
  explicit SampleWriter(const std::filesystem::path& db);
  SampleWriter(const SampleWriter&) = delete;
  SampleWriter& operator=(const SampleWriter&) = delete;

  std::int64_t start_session(const storage::Serial& serial, const std::optional<std::string>& note = std::nullopt,
                             double at = 0.0);
  // One row of kind device_msg; returns its id. Inside begin/commit rows wait for commit.
  std::int64_t add(std::int64_t session, double ts, const storage::Serial& serial, const Columns& columns);
  void begin();
  void commit();
  // Runs any statement on the writer's connection (deleting a row, dropping a table).
  void exec(const std::string& sql) { connection_.exec(sql); }

 private:
  sqlite::Connection connection_;
};

// A mowing robot's rows over a yard of stripes: rows `first` to `first + count - 1` of one
// run, one second apart from `start_ts` (row 0), driving back and forth across `width` x `height` metres at 0.5 m/s
// with 0.5 m between stripes, with realistic per-sample readings; RTK float under a tree in the north-east corner and
// robot-frame x, y on every row. Deterministic for its seed.
struct MowPattern {
  double start_ts = 1'700'000'000.0;
  std::int64_t first = 0;  // a later call with first = the earlier count goes on where it stopped
  std::int64_t count = 1000;
  double width = 60.0;
  double height = 40.0;
  double east_offset = 0.0;  // where the yard's south-west corner lies from YARD_BASE
  double north_offset = 0.0;
  std::uint32_t seed = 1;
};

void write_mowing(SampleWriter& writer, std::int64_t session, const storage::Serial& serial, const MowPattern& pattern);

}  // namespace corvale::testing
