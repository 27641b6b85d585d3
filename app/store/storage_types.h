// The plain records the recording store answers with. Each is a value with no behaviour
// beyond to_json, which gives the keys the pages and routes use (camel case where the
// browser reads them), in a fixed order; an absent value is JSON null.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/base/json.h"

namespace corvale::storage {

// A robot serial, absent for a message or caller without one.
using Serial = std::optional<std::string>;
// Called with (done, total) while a long maintenance job runs.
using Progress = std::function<void(std::int64_t done, std::int64_t total)>;

// The newest committed sample with a position: where, how good the fix was (its rtk_status
// as stored, null when none), and when.
struct PositionFix {
  std::optional<double> latitude;
  std::optional<double> longitude;
  Json rtk_status;
  std::optional<double> ts;
  bool operator==(const PositionFix&) const = default;
};

struct Stats {
  std::int64_t samples = 0;
  std::int64_t sessions = 0;
  std::optional<double> first_ts;
  std::optional<double> last_ts;
  std::vector<std::string> serials;
  std::int64_t size_bytes = 0;
  Json to_json() const;
  bool operator==(const Stats&) const = default;
};

// Byte sizes of the recording and its two companions, 0 for a missing one.
struct Files {
  std::int64_t db = 0;
  std::int64_t wal = 0;
  std::int64_t shm = 0;
  Json to_json() const;
  bool operator==(const Files&) const = default;
};

// The usage census behind the storage page; rough, and possibly an hour old (age_s).
struct Usage {
  std::int64_t file_bytes = 0;
  std::int64_t log_bytes = 0;
  std::int64_t raw_bytes = 0;
  std::int64_t plan_path_bytes = 0;
  std::int64_t map_bytes = 0;
  std::int64_t samples = 0;
  std::int64_t sessions = 0;
  std::int64_t cores = 0;
  std::optional<double> first_ts;
  std::optional<double> last_ts;
  double span_hours = 0;
  std::optional<double> bytes_per_hour;
  double computed_at = 0;
  std::int64_t age_s = 0;
  Json to_json() const;  // fileBytes ... computedAt, ageS
  bool operator==(const Usage&) const = default;
};

struct MapSnapshot {
  double ts = 0;
  Json map;
  bool operator==(const MapSnapshot&) const = default;
};

struct AreaCut {
  std::int64_t area_id = 0;
  double ts = 0;
  std::optional<std::int64_t> height;
  std::optional<double> peak;
  Json to_json() const;  // areaId, ts, height, peak
  bool operator==(const AreaCut&) const = default;
};

struct UnmappedSummary {
  std::string serial;
  std::string path;
  double first_seen = 0;
  double last_seen = 0;
  std::int64_t samples = 0;
  std::optional<std::string> last_value;
  Json to_json() const;  // serial, path, firstSeen, lastSeen, samples, lastValue
  bool operator==(const UnmappedSummary&) const = default;
};

struct PurgePreview {
  std::int64_t samples = 0;
  std::optional<double> from;
  std::optional<double> to;
  std::optional<double> cutoff;
  bool everything = false;
  Json to_json() const;
  bool operator==(const PurgePreview&) const = default;
};

struct PurgeResult {
  std::int64_t samples = 0;
  std::int64_t raw_messages = 0;
  Json to_json() const;  // samples, rawMessages
  bool operator==(const PurgeResult&) const = default;
};

struct Footprint {
  Serial serial;
  std::int64_t samples = 0;
  std::int64_t sessions = 0;
  std::int64_t maps = 0;
  std::optional<double> from;
  std::optional<double> to;
  Json to_json() const;
  bool operator==(const Footprint&) const = default;
};

struct ForgetResult {
  std::int64_t samples = 0;
  std::int64_t sessions = 0;
  std::int64_t maps = 0;
  std::int64_t raw_messages = 0;
  Json to_json() const;  // samples, sessions, maps, rawMessages
  bool operator==(const ForgetResult&) const = default;
};

struct Room {
  std::int64_t needed = 0;
  std::int64_t free = 0;
  bool operator==(const Room&) const = default;
};

// The file's pages and how many of them are free (left by deletes, given back by vacuum).
struct PageUse {
  std::int64_t pages = 0;
  std::int64_t free_pages = 0;
  bool operator==(const PageUse&) const = default;
};

struct VacuumResult {
  bool cleared = false;
  std::int64_t log_bytes = 0;
  std::int64_t pages_left = 0;
  Json to_json() const;  // cleared, logBytes, pagesLeft
  bool operator==(const VacuumResult&) const = default;
};

struct TrimResult {
  std::int64_t before = 0;
  std::int64_t after = 0;
  bool cleared = false;
  Json to_json() const;
  bool operator==(const TrimResult&) const = default;
};

struct DedupeResult {
  std::int64_t rewritten = 0;
  std::int64_t saved = 0;  // bytes
  bool operator==(const DedupeResult&) const = default;
};

struct ReextractResult {
  std::int64_t updated = 0;
  std::int64_t skipped = 0;
  bool operator==(const ReextractResult&) const = default;
};

// Rows of a session that `add` accepted and a failed flush later lost, by message kind.
using LostRows = std::map<std::string, std::int64_t>;

}  // namespace corvale::storage
