// The Home Assistant snapshot of one robot (or of every robot), kept up to date cheaply: the
// first read asks the recording as latest_snapshot does, later reads look only at the samples
// added since (by row id), so a column that is never filled costs one scan, not one every pass.
// Any purge, forget or re-extraction of samples (the store's sample_edits) starts afresh. Answers
// what latest_snapshot answers. Safe from any thread; the store and clock must outlive it.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "app/bridge/homeassistant.h"

namespace corvale::homeassistant {

class LatestReadings {
 public:
  // `serial` empty: over every robot.
  LatestReadings(storage::RecordStore& store, std::string serial, Clock& clock = system_clock());
  LatestReadings(const LatestReadings&) = delete;
  LatestReadings& operator=(const LatestReadings&) = delete;

  Snapshot read();

 private:
  struct Newest {
    Json value;
    double ts = 0;
  };

  void read_all();
  void read_added(std::int64_t top_id);
  std::int64_t top_id();

  storage::RecordStore& store_;
  const std::string serial_;
  Clock& clock_;
  std::mutex mutex_;
  bool primed_ = false;
  std::uint64_t edits_ = 0;       // the store's sample_edits when the values were read
  std::int64_t searched_id_ = 0;  // every sample up to this id is accounted for
  std::map<std::string, Newest> newest_;
  std::optional<double> newest_ts_;
};

}  // namespace corvale::homeassistant
