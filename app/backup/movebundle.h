// The move bundle: what of a yard moves to the hosted edition, as a stream of JSON lines cut into
// gzip parts of whole lines. It carries the hosted edition's retention, not ours, and stops per
// robot where the receiving side's own recording begins. Rows are read page by page from the
// store, so recorders keep writing and only one page is held; a store failure reaches the caller.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/base/errors.h"
#include "app/base/json.h"
#include "app/settings/config.h"
#include "app/store/record_store.h"

namespace corvale::movebundle {

class BundleError : public ValueError {
 public:
  using ValueError::ValueError;
  std::string_view kind() const noexcept override { return "bundle"; }
};

inline constexpr std::int64_t BUNDLE_VERSION = 1;
inline constexpr std::array<std::string_view, 6> TABLES = {"sessions", "plan_paths",    "maps",
                                                           "alerts",   "daily_summary", "samples"};
inline constexpr std::array<std::string_view, 2> RAW_KINDS = {"plan_feedback", "cloud_points_feedback"};
// Read by name, so a field added later stays behind until it is named here.
inline constexpr std::array<std::string_view, 21> YARD_SETTINGS = {
    "units",           "weather_source",  "weather_station_id", "fault_min_seconds",
    "alerts_enabled",  "alert_rules",     "alert_muted_codes",  "alert_times",
    "firmware_alerts", "stop_if_off_map", "ntfy_topic",         "schedule_programs",
    "curfew",          "smart_resume",    "scheduling_enabled", "yarbo_schedules_cleared",
    "aerial_offsets",  "stripeway_cores", "retained_backups",   "zone_schedules",
    "zone_conditions"};
inline constexpr std::int64_t BATCH = 2000;
inline constexpr std::size_t PART_BYTES = 8388608;
// A received part inflates to about PART_BYTES; far more is not a part of ours.
inline constexpr std::size_t MAX_PART_TEXT = 8 * PART_BYTES;
inline constexpr std::size_t ZONE_RULE_NAME_MAX = 60;

using Progress = std::function<void(std::string_view table, std::int64_t done, std::int64_t total)>;
// One line of text (ending in "\n") at a time, in bundle order.
using Emit = std::function<void(const std::string& line)>;

struct BuildOptions {
  std::optional<double> now = std::nullopt;  // the current time when absent
  Progress progress = nullptr;
  // Serial → the first moment the receiving side recorded that robot; null: no edges.
  Json before = nullptr;
};

// Emits the manifest, the settings line, every row line and the end line: RECORDING_DAYS of
// samples with only the RAW_KINDS payloads, and every map, summary and session.
void build(storage::RecordStore& storage, const config::Settings& settings, const BuildOptions& options,
           const Emit& emit);

// now − RECORDING_DAYS × 86,400 s.
double sample_cutoff(double now);
// Table name → row count in bundle order (sessions, samples, raw_messages, plan_paths,
// maps, alerts, daily_summary); a count that fails is 0. Edges are not applied.
Json count_rows(storage::RecordStore& storage, double cutoff);
// The configured robots' non-empty serials, sorted and distinct.
std::vector<std::string> serials_of(const config::Settings& settings);
// The manifest without `kind`.
Json manifest(const std::vector<std::string>& serials, const Json& counts,
              const std::vector<std::string>& settings_keys, double now);
Json yard_settings(const config::Settings& settings);
// The manifest of a bundle built now: the counts, the serials and the carried setting names.
Json current_manifest(storage::RecordStore& storage, const config::Settings& settings, double now);
Json robot_names(const config::Settings& settings);
// "{samples} readings (the last {days} days)", then maps, daily summaries and alerts when not 0.
std::string describe(const Json& manifest);
// One bundle line: spaced separators, ASCII only, newline-terminated.
std::string line_of(const Json& object);

// Cuts lines into gzip parts: a part closes as soon as its text reaches `max_bytes`, so a
// part exceeds it by less than one line; finish() gives the remainder.
class PartCutter {
 public:
  struct Part {
    std::int64_t index = 0;
    std::string gzip;
  };
  explicit PartCutter(std::size_t max_bytes = PART_BYTES) : max_bytes_(max_bytes) {}

  std::optional<Part> add(std::string_view line);
  std::optional<Part> finish();

 private:
  Part close();
  std::size_t max_bytes_;
  std::string text_;
  std::int64_t next_index_ = 0;
};

// ---- The receiving side (movebundle_read.cpp) ----

// Gunzipped, UTF-8 checked, split into lines; BundleError when the part is not one.
std::vector<std::string> part_lines(std::string_view blob);
// (kind, object) for every non-blank line, the manifest included. BundleError for a stream
// that does not start with a version 1 manifest, a line that is not a JSON object, or none.
std::vector<std::pair<std::string, Json>> read(const std::vector<std::string>& lines);
// The bytes of a {"$b64": text} map; absent for any other value (which stands as it is).
std::optional<std::string> unpack(const Json& value);
// The zone schedules and rain rules of a settings document in the hosted shape.
Json zone_rules(const Json& settings_doc);

}  // namespace corvale::movebundle
