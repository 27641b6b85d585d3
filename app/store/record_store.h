// What anything that records a robot must be able to answer: the operations of the
// recording store, by name and arguments, with SQLite (Storage) as the one
// implementation. Shared code that is handed a store (the alert keeper, the daily
// summariser, the analyses) takes a RecordStore&, so its tests can pass a fake. No state
// and no behaviour of its own; each operation's contract is the one Storage documents.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/base/json.h"
#include "app/store/sqlite_row.h"
#include "app/store/storage_types.h"
#include "app/transport/messages.h"

namespace corvale::storage {

using Row = sqlite::Row;
using Rows = sqlite::Rows;
using Params = sqlite::Params;
using Value = sqlite::Value;

inline constexpr std::int64_t MAP_SNAPSHOT_LIMIT = 40;
inline constexpr std::int64_t ALERT_HISTORY_LIMIT = 500;
inline constexpr std::int64_t UNMAPPED_SUMMARY_LIMIT = 200;
inline constexpr std::int64_t AREA_CUTS_LIMIT = 2000;
inline constexpr std::int64_t DAILY_SUMMARY_DAYS = 365;
inline constexpr std::int64_t REEXTRACT_BATCH = 500;
inline constexpr double TRIM_LOG_WAIT_S = 5.0;

class RecordStore {
 public:
  virtual ~RecordStore() = default;

  // Sessions and the batched writer.
  virtual std::int64_t start_session(std::string_view transport, const Serial& serial = std::nullopt,
                                     const std::optional<std::string>& note = std::nullopt) = 0;
  virtual void end_session(std::int64_t session_id) = 0;
  virtual void add(const transport::Message& message, std::int64_t session_id) = 0;
  virtual void flush() = 0;
  virtual void close() = 0;

  // Reads.
  virtual Rows query(std::string_view sql, const Params& params = {}) = 0;
  virtual Stats stats() = 0;
  virtual std::vector<std::string> serials() = 0;
  virtual Usage usage() = 0;
  virtual void invalidate_usage() = 0;

  // Maps and plans.
  virtual std::int64_t save_map(const Json& map, const Serial& serial) = 0;
  virtual bool save_map_if_changed(const Json& map, const Serial& serial) = 0;
  virtual std::optional<MapSnapshot> latest_map(const Serial& serial = std::nullopt) = 0;
  virtual std::vector<MapSnapshot> map_snapshots(const Serial& serial = std::nullopt,
                                                 std::int64_t limit = MAP_SNAPSHOT_LIMIT) = 0;
  virtual std::optional<Json> latest_plan(const Serial& serial = std::nullopt) = 0;

  // Alerts.
  virtual void record_alert(const Serial& serial, std::string_view key, std::string_view label,
                            const std::optional<std::string>& detail, const std::optional<std::string>& severity,
                            double at, std::optional<double> cleared_at = std::nullopt,
                            std::optional<double> acknowledged_at = std::nullopt) = 0;
  virtual void record_delivery(const Serial& serial, std::string_view key, double at, const Json& deliveries) = 0;
  virtual Rows alert_history(const Serial& serial = std::nullopt, std::optional<double> since = std::nullopt,
                             std::optional<double> until = std::nullopt, std::int64_t limit = ALERT_HISTORY_LIMIT) = 0;
  virtual std::vector<UnmappedSummary> unmapped_summary(std::int64_t limit = UNMAPPED_SUMMARY_LIMIT) = 0;

  // Zone heights and cuts.
  virtual void note_area_height(const Serial& serial, std::int64_t area_id, std::optional<std::int64_t> height,
                                std::optional<double> at = std::nullopt) = 0;
  virtual std::optional<std::int64_t> area_height_at(const Serial& serial, std::int64_t area_id, double at) = 0;
  virtual bool record_area_cut(const Serial& serial, std::int64_t area_id, double at,
                               std::optional<std::int64_t> height, double peak) = 0;
  virtual double last_area_cut_ts(const Serial& serial) = 0;
  virtual std::vector<AreaCut> area_cuts(const Serial& serial, std::int64_t limit = AREA_CUTS_LIMIT) = 0;
  virtual std::map<std::int64_t, AreaCut> last_cut_per_area(const Serial& serial) = 0;

  // Weather and host sleep.
  virtual void add_weather(double ts, std::string_view station_id, std::string_view units, const Json& reading) = 0;
  virtual std::int64_t add_sleep_gap(double started_at, double ended_at, std::string_view kind,
                                     std::optional<std::int64_t> session_id) = 0;
  virtual Rows sleep_gaps(std::optional<double> since = std::nullopt, std::optional<double> until = std::nullopt,
                          const std::vector<std::string>& kinds = {}) = 0;

  // Retention and compaction.
  virtual PurgePreview purge_preview(std::optional<double> days) = 0;
  virtual PurgeResult purge(std::optional<double> days, bool raw_only = false) = 0;
  virtual PurgeResult purge_status_raw(double days) = 0;
  virtual Footprint robot_footprint(const Serial& serial) = 0;
  virtual ForgetResult forget_robot(const Serial& serial) = 0;
  virtual VacuumResult vacuum() = 0;
  virtual Files files() = 0;
  virtual Room room_for_compact() = 0;
  virtual TrimResult trim_log(double wait = TRIM_LOG_WAIT_S) = 0;

  // Daily summaries and the file's own columns.
  virtual std::vector<Serial> recorded_serials() = 0;
  virtual std::optional<double> oldest_sample_ts(const Serial& serial) = 0;
  virtual std::vector<std::string> summarized_days(const Serial& serial) = 0;
  virtual Rows day_rows(const Serial& serial, double start, double end) = 0;
  virtual void save_daily_summary(const Json& row) = 0;
  virtual Rows daily_summaries(const Serial& serial, std::int64_t days = DAILY_SUMMARY_DAYS) = 0;
  virtual std::vector<std::string> sample_columns() = 0;
  virtual std::optional<Json> raw_payload(std::int64_t sample_id) = 0;
  virtual ReextractResult reextract(std::int64_t batch = REEXTRACT_BATCH, const Progress& progress = {}) = 0;
  virtual DedupeResult dedupe_plan_paths(const Progress& progress = {}) = 0;

  // Rows of a session that `add` accepted and a failed flush lost afterwards, so a
  // recorder's counts never claim them.
  virtual LostRows lost_rows(std::int64_t session_id) = 0;
};

}  // namespace corvale::storage
