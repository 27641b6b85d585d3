// The yard origin: per recording and core (a robot serial, or "" for all robots) the south-west
// corner of every positioned row ever recorded, from which every east/north figure on the map is
// measured; it only ever moves west or south. Safe from any thread: one lock guards the table and
// the queries run outside it. File errors are ignored (the origin is then kept in memory).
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

#include "analysis/local_frame.h"
#include "app/base/clock.h"
#include "app/store/record_store.h"

namespace corvale::mapping {

inline constexpr double ORIGIN_RECHECK_S = 60.0;
inline constexpr std::string_view ORIGIN_FILE = "origin.json";

using DataDir = std::function<std::filesystem::path()>;

class Origins {
 public:
  // `data_dir` is asked afresh for every file access; the clock must outlive this object.
  Origins(DataDir data_dir, Clock& clock);
  Origins(const Origins&) = delete;
  Origins& operator=(const Origins&) = delete;

  // The origin of the core of `serial` in the recording `db`, through `store` (absent: a
  // short-lived store on db for each query). Throws analysis::AnalysisError ("no positioned
  // rows to take a reference from") when the core has no positioned row; nothing is kept then.
  // Computed from the whole recording once (a seek per robot on the position indexes), then
  // topped up at most every ORIGIN_RECHECK_S from the rows added since, and kept in origin.json
  // across restarts, each entry naming its recording.
  analysis::LatLon origin(storage::RecordStore* store, const storage::Serial& serial, const std::filesystem::path& db);

  // Empties the table and deletes origin.json; after rows were removed or corrected.
  void forget();

 private:
  struct Entry {
    double lat = 0.0;
    double lon = 0.0;
    std::optional<double> checked;        // monotonic; never carried over from the file
    double last_ts = 0.0;                 // newest sample time looked at
    std::optional<std::int64_t> last_id;  // newest sample id looked at; absent for an older file's entry
  };
  using Key = std::pair<std::string, std::string>;  // (database path text, core)

  std::optional<Entry> entry_for(const Key& key);
  void load_file(const std::string& db);
  Entry top_up(storage::RecordStore* store, const storage::Serial& serial, const std::string& db, Entry entry);
  Entry compute(storage::RecordStore* store, const storage::Serial& serial, const std::string& db);
  void store_entry(const Key& key, const Entry& entry, bool write);
  void write_file(const std::string& db);

  DataDir data_dir_;
  Clock& clock_;
  std::mutex lock_;  // guards table_ and loaded_
  std::map<Key, Entry> table_;
  std::set<std::string> loaded_;
};

}  // namespace corvale::mapping
