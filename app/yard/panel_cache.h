// The map page's slow panels (battery, readiness, trouble, faults) as small tables of finished
// JSON bodies with a freshness lifetime on the monotonic clock, each behind its own lock held only
// for one lookup or store. The battery panel also keeps a copy on disk, so the first page after a
// restart shows it at once; disk problems are never a failure. Every member is safe from any
// thread.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "app/base/clock.h"

namespace corvale::panel_cache {

inline constexpr double BATTERY_FRESH_S = 300.0;
inline constexpr double READINESS_FRESH_S = 600.0;
inline constexpr double TROUBLE_FRESH_S = 600.0;
inline constexpr double FAULTS_FRESH_S = 1800.0;
// A store that finds more entries than this empties the table first, so none grows past
// TABLE_LIMIT + 1.
inline constexpr std::size_t TABLE_LIMIT = 32;

inline constexpr std::string_view BATTERY_DIR = "batterycache";
inline constexpr double BATTERY_COPY_MAX_AGE_S = 604800.0;

// How far back the panel builders read.
inline constexpr double BATTERY_HISTORY_S = 30 * 86400.0;
inline constexpr double FAULTS_HISTORY_S = 7776000.0;
inline constexpr double HOMEWARD_HISTORY_S = 2592000.0;

// The panel primer: a pass at most every PRIME_INTERVAL_S (or PRIME_COST_FACTOR times the
// last pass's cost when longer), a pause before the first trouble request of the first
// pass, and only naps while no page was viewed for PRIME_IDLE_S.
inline constexpr double PRIME_INTERVAL_S = 210.0;
inline constexpr double PRIME_COST_FACTOR = 4.0;
inline constexpr double PRIME_TROUBLE_PAUSE_S = 20.0;
inline constexpr double PRIME_IDLE_S = 1800.0;

// The key of a fault-history body.
std::string faults_key(std::string_view serial);

// One table: key to (stored at, body, stale), plus the keys being recomputed.
class Table {
 public:
  struct Entry {
    double at = 0.0;  // monotonic
    std::string body;
    bool stale = false;  // served, but never counted fresh
  };

  Table(double lifetime, Clock& clock) : lifetime_(lifetime), clock_(clock) {}
  Table(const Table&) = delete;
  Table& operator=(const Table&) = delete;

  // The body stored less than the lifetime ago; an older or missing one gives absent (an
  // old entry stays until the next store replaces it).
  std::optional<std::string> cached(const std::string& key) const;
  // The entry as stored, with whether it is fresh.
  std::optional<std::pair<Entry, bool>> lookup(const std::string& key) const;
  void store(const std::string& key, std::string body);
  // Puts a body marked stale, unless the key already holds one (a recompute that stored
  // first wins over an old copy).
  void offer_stale(const std::string& key, std::string body);
  void clear();
  std::size_t size() const;

  // True when the caller should compute `key` (the key is then marked), false when someone
  // already does, so one robot's expensive scan never runs twice at once. done() clears it.
  bool begin(const std::string& key);
  void done(const std::string& key);

 private:
  void insert_locked(const std::string& key, Entry entry);

  const double lifetime_;
  Clock& clock_;
  mutable std::mutex lock_;
  std::map<std::string, Entry> entries_;
  std::set<std::string> refreshing_;
};

using DataDir = std::function<std::filesystem::path()>;

// The battery table and its copies on disk: one file per (recording, serial).
class BatteryCache {
 public:
  struct Lookup {
    std::optional<std::string> body;
    bool fresh = false;
  };

  // `db` is the recording the server opened ("" outside the server); `data_dir` is asked
  // afresh at each disk access. The clock dates the copies (wall) and the entries (monotonic).
  BatteryCache(DataDir data_dir, std::string db, Clock& clock);

  // A memory entry gives (body, younger than BATTERY_FRESH_S); else a usable disk copy is
  // put into memory as stale and given as (body, false); else (absent, false).
  Lookup cached(const std::string& serial);
  // Stores in memory, then replaces the disk copy (".part" file moved over ".json"); a disk
  // problem is logged at debug level.
  void store(const std::string& serial, const std::string& body);
  bool begin(const std::string& serial) { return table_.begin(serial); }
  void done(const std::string& serial) { table_.done(serial); }
  // Memory only: the disk copies expire by their own age.
  void clear() { table_.clear(); }
  std::size_t size() const { return table_.size(); }

  // batterycache/<first 16 hex of SHA-1 of "<db>|<serial>">.json
  std::filesystem::path copy_path(const std::string& serial) const;

 private:
  std::optional<std::string> read_copy(const std::string& serial) const;
  void write_copy(const std::string& serial, const std::string& body) const;

  DataDir data_dir_;
  const std::string db_;
  Clock& clock_;
  Table table_;
};

// The four panel tables of one server.
struct PanelCaches {
  PanelCaches(DataDir data_dir, std::string db, Clock& clock)
      : battery(std::move(data_dir), std::move(db), clock),
        readiness(READINESS_FRESH_S, clock),
        trouble(TROUBLE_FRESH_S, clock),
        faults(FAULTS_FRESH_S, clock) {}

  BatteryCache battery;
  Table readiness;
  Table trouble;
  Table faults;
};

}  // namespace corvale::panel_cache
