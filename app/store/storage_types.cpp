/*
 * Turns the store's answer records into JSON objects for the pages and routes. Each conversion
 * reads its own record alone, so none depends on another or on any call order. Optional fields
 * pass through one helper, which keeps their key in the object even when there is no value.
 */
#include "app/store/storage_types.h"

namespace corvale::storage {
namespace {

// The test is for presence, not for the value: a height of 0 stays 0, and an unset one becomes
// null.
template <typename T>
Json or_null(const std::optional<T>& value) {
  return value ? Json(*value) : Json();
}

}  // namespace

Json Stats::to_json() const {
  return Json{{"samples", samples},          {"sessions", sessions}, {"first_ts", or_null(first_ts)},
              {"last_ts", or_null(last_ts)}, {"serials", serials},   {"size_bytes", size_bytes}};
}

Json Files::to_json() const { return Json{{"db", db}, {"wal", wal}, {"shm", shm}}; }

// `bytesPerHour` is null for a recording spanning half an hour or less, because count_usage sets
// no rate then. `ageS` stays 0 on a fresh count; usage() fills it on the copy it hands out from
// the cache.
Json Usage::to_json() const {
  return Json{{"fileBytes", file_bytes},      {"logBytes", log_bytes},
              {"rawBytes", raw_bytes},        {"planPathBytes", plan_path_bytes},
              {"mapBytes", map_bytes},        {"samples", samples},
              {"sessions", sessions},         {"cores", cores},
              {"firstTs", or_null(first_ts)}, {"lastTs", or_null(last_ts)},
              {"spanHours", span_hours},      {"bytesPerHour", or_null(bytes_per_hour)},
              {"computedAt", computed_at},    {"ageS", age_s}};
}

Json AreaCut::to_json() const {
  return Json{{"areaId", area_id}, {"ts", ts}, {"height", or_null(height)}, {"peak", or_null(peak)}};
}

Json UnmappedSummary::to_json() const {
  return Json{{"serial", serial},      {"path", path},       {"firstSeen", first_seen},
              {"lastSeen", last_seen}, {"samples", samples}, {"lastValue", or_null(last_value)}};
}

Json PurgePreview::to_json() const {
  return Json{{"samples", samples},
              {"from", or_null(from)},
              {"to", or_null(to)},
              {"cutoff", or_null(cutoff)},
              {"everything", everything}};
}

Json PurgeResult::to_json() const { return Json{{"samples", samples}, {"rawMessages", raw_messages}}; }

// An unset serial gives null, while a set but empty one stays the empty text.
Json Footprint::to_json() const {
  return Json{{"serial", or_null(serial)}, {"samples", samples}, {"sessions", sessions}, {"maps", maps},
              {"from", or_null(from)},     {"to", or_null(to)}};
}

Json ForgetResult::to_json() const {
  return Json{{"samples", samples}, {"sessions", sessions}, {"maps", maps}, {"rawMessages", raw_messages}};
}

Json VacuumResult::to_json() const {
  return Json{{"cleared", cleared}, {"logBytes", log_bytes}, {"pagesLeft", pages_left}};
}

Json TrimResult::to_json() const { return Json{{"before", before}, {"after", after}, {"cleared", cleared}}; }

}  // namespace corvale::storage
