// One retention pass over the recording: the daily summary rows written before their days can
// leave it, the owner's two windows applied, the file compacted when the purge left enough of it
// free, the write-ahead log trimmed and old radar tiles swept. The settings passed in are a fresh
// load of the file; one loaded from an unreadable file deletes nothing, since its windows are
// defaults and not the owner's. Runs on the calling thread; the store serialises its writes with
// the recorders'.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>

#include "app/base/clock.h"
#include "app/base/json.h"
#include "app/settings/config.h"
#include "app/store/record_store.h"

namespace corvale::retention_sweep {

// A compaction rewrites the whole file and needs its size twice free beside it: it runs only
// when the free pages pass this share of the file, and at most once per COMPACT_EVERY_S, so a
// one-day payload window does not rewrite the recording at every sweep.
inline constexpr double COMPACT_FREE_SHARE = 0.2;
inline constexpr double COMPACT_EVERY_S = 86400.0;

struct Result {
  std::int64_t samples = 0;       // rows deleted
  std::int64_t raw_messages = 0;  // kept payloads deleted
  std::int64_t days = 0;          // summary rows written
  Json to_json() const;           // samples, rawMessages, days
  bool operator==(const Result&) const = default;
};

struct Parts {
  storage::RecordStore& store;
  std::filesystem::path data_dir;  // holds the radar tiles
  Clock& clock;
  // The recording changed: drops the pages, the coverage accumulators and their files.
  std::function<void()> invalidate;
};

// When this process last compacted the recording (wall seconds), across sweeps.
struct CompactionMemo {
  std::optional<double> last_at;
};

// Writes the summary of every finished local day of each recorded robot that has none yet;
// the rows written. A stop requested ends it after the day it is on (a first sweep of a large
// recording has months of days to fold); the next call goes on from there. Store failures
// reach the caller.
std::int64_t summarize_days(storage::RecordStore& store, double now, std::stop_token stop = {});

// Whether a compaction is due after a deleting sweep: enough free pages and none within a day.
bool compaction_due(const storage::PageUse& use, const CompactionMemo& memo, double now);

// One sweep. A stop requested while the summaries are written ends it there, before anything
// is deleted, as a day leaves the recording only once its summary is written. A failed purge
// ends it and reaches the caller. A compaction that fails (refused for lack of room included)
// still lets the rest run (the caches dropped, the log trimmed, the tiles swept), and its
// failure then reaches the caller.
Result sweep(const config::Settings& settings, Parts& parts, CompactionMemo& memo, std::stop_token stop = {});

}  // namespace corvale::retention_sweep
