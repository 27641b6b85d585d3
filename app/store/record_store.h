// What anything that records a robot must be able to answer: the recording store's operations
// by role (writer, sample reads, maintenance, alerts, zones), with SQLite (Storage) as the one
// implementation of them all (RecordStore); code takes the role it uses, so its tests can pass a
// fake. Each member's contract is written here. After close() every read
// and write of the recording throws StorageError (files, lost_rows and a cached usage answer).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/base/json.h"
#include "app/store/fields.h"
#include "app/store/sqlite_row.h"
#include "app/store/sqlite_row_view.h"
#include "app/store/storage_types.h"
#include "app/transport/messages.h"

namespace corvale::storage {

using Row = sqlite::Row;
using Rows = sqlite::Rows;
using Params = sqlite::Params;
using Value = sqlite::Value;
using RowView = sqlite::RowView;
using RowFn = sqlite::RowFn;
using EachRow = sqlite::EachRow;

inline constexpr std::int64_t MAP_SNAPSHOT_LIMIT = 40;
inline constexpr std::int64_t ALERT_HISTORY_LIMIT = 500;
inline constexpr std::int64_t UNMAPPED_SUMMARY_LIMIT = 200;
inline constexpr std::int64_t AREA_CUTS_LIMIT = 2000;
inline constexpr std::int64_t DAILY_SUMMARY_DAYS = 365;
inline constexpr std::int64_t REEXTRACT_BATCH = 500;
inline constexpr double TRIM_LOG_WAIT_S = 5.0;

// The writer's part: sessions, the batched samples and what is archived beside them as the
// robots record (maps, weather, gaps in the recording). Held by the recorders and the loops
// that archive.
class RecordWriter {
 public:
  virtual ~RecordWriter() = default;

  // Opens a session for one recording run and answers its id.
  virtual std::int64_t start_session(std::string_view transport, const Serial& serial = std::nullopt,
                                     const std::optional<std::string>& note = std::nullopt) = 0;

  // Writes the queue, then marks the session ended; when the queue cannot be written it throws
  // as flush does and the session stays open.
  virtual void end_session(std::int64_t session_id) = 0;

  // Queues one sample (and its payload while payloads are kept); the batch it makes due is
  // written by the store's writer thread when it has one, else on this thread. Throws before
  // queuing for a payload that is not an object or routes that cannot be stored; throws after
  // queuing when the batch it made due and wrote was lost (the row with it, so a caller that
  // counts only successful adds stays right; the writer thread counts a lost batch's rows in
  // lost_rows instead). A busy file does not throw. `row` is the message payload's, extracted
  // by the caller (the recorder reads it before it decides to store).
  virtual void add(const transport::Message& message, fields::ExtractedRow row, std::int64_t session_id) = 0;
  // The same for a message nothing read before: its row is extracted here.
  void add(const transport::Message& message, std::int64_t session_id) {
    add(message, fields::extract_row(message.data()), session_id);
  }
  // Writes the queue and the unmapped-path counts in one transaction. Throws sqlite::Error
  // (busy()) when the file stays locked, keeping the rows; any other failure loses them and throws.
  virtual void flush() = 0;
  // Writes the queue as flush does, for a read that must see every row accepted so far; false
  // when rows stay queued: a compaction holds the file (nothing waits for it) or it is busy.
  virtual bool flush_for_read() = 0;

  // Writes the queue and closes the file; rows it cannot write then count as lost. Idempotent.
  virtual void close() = 0;

  // Rows of a session that `add` accepted and a failed flush lost afterwards, so a
  // recorder's counts never claim them.
  virtual LostRows lost_rows(std::int64_t session_id) = 0;

  // Archives a map snapshot stamped now and answers its id.
  virtual std::int64_t save_map(const Json& map, const Serial& serial) = 0;

  // Archives the map unless it equals the newest snapshot latest_map(serial) gives (key order
  // aside); true when saved. A newest snapshot that cannot be read counts as different.
  virtual bool save_map_if_changed(const Json& map, const Serial& serial) = 0;

  // One station reading at `ts`; the reading's known keys fill their columns, missing ones are
  // null and unknown ones are dropped.
  virtual void add_weather(double ts, std::string_view station_id, std::string_view units, const Json& reading) = 0;

  // Records a gap in the recording of `kind` (the host asleep, a clock change ...) and answers
  // its id.
  virtual std::int64_t add_sleep_gap(double started_at, double ended_at, std::string_view kind,
                                     std::optional<std::int64_t> session_id) = 0;
};

// The reads of the recording: read-only SQL for the named reads of store/reads/, and the
// answers the store gives whole (counts, robots, maps and plans, gaps, payloads). Never waits
// for the writer unless a member says it writes the queue first.
class SampleReads {
 public:
  virtual ~SampleReads() = default;

  // Read-only SQL over committed rows only (not the queue); it never waits for the writer.
  virtual Rows query(std::string_view sql, const Params& params = {}) = 0;

  // The same read with each row handed to `each` as it comes and nothing kept, so a walk over
  // the whole recording runs in flat memory. Another read may run inside `each`.
  virtual void each_row(std::string_view sql, const Params& params, const RowFn& each) = 0;

  // Runs `reads` inside one read transaction, so every statement it steps through `each_row`
  // sees the same committed rows: two passes over a recording agree while a recorder writes or
  // a purge runs. Other reads and the writer go on meanwhile; no read may run inside `each`.
  virtual void read_snapshot(const std::function<void(const EachRow& each_row)>& reads) = 0;
  // The newest committed sample with a position of the robot `core` names (serial IS core), or
  // of any robot when it is empty; absent when there is none. Read again only once something
  // was committed to the file since the last read, by this process or another.
  virtual std::optional<PositionFix> latest_position(const std::string& core) = 0;
  // Whether the file holds any map snapshot; read again only after a commit, as above.
  virtual bool has_maps() = 0;
  // Counts and span of samples and sessions, the robots with samples, the main file's size. Like
  // every read below that says so, it writes the queue first when the file allows.
  virtual Stats stats() = 0;

  // The robots with positioned samples, sorted; the queue written first.
  virtual std::vector<std::string> serials() = 0;

  // Every serial with committed samples, sorted, absent first for samples without one.
  virtual std::vector<Serial> recorded_serials() = 0;

  // The time of the robot's oldest committed sample, absent when it has none.
  virtual std::optional<double> oldest_sample_ts(const Serial& serial) = 0;

  // The cached census with its age; the first call, and the first after invalidate_usage,
  // waits for a count. A census an hour old starts one background recount.
  virtual Usage usage() = 0;

  // A count that grows, after the commit, at every change that removes committed samples or
  // rewrites their columns (purge, forget_robot, reextract); added rows leave it alone. A
  // reader that keeps values of samples drops them when it moves.
  virtual std::uint64_t sample_edits() const = 0;

  // How many samples of this file were ever removed or rewritten, by any program: the file
  // counts them itself as they go, so a reader that keeps what it folded from the samples
  // across restarts can tell its history has changed. 0 when none ever was.
  virtual std::int64_t history_edits() = 0;

  // The newest snapshot of the robot, of any robot when none is named; absent when there is
  // none. Throws ValueError when its payload does not decode.
  virtual std::optional<MapSnapshot> latest_map(const Serial& serial = std::nullopt) = 0;

  // Up to `limit` snapshots, newest first, of the robot or of every robot when none is named;
  // snapshots that do not decode are skipped.
  virtual std::vector<MapSnapshot> map_snapshots(const Serial& serial = std::nullopt,
                                                 std::int64_t limit = MAP_SNAPSHOT_LIMIT) = 0;

  // The newest kept plan_feedback payload, routes restored, of the robot or of any robot; absent
  // when none was kept or it does not decode. The queue written first.
  virtual std::optional<Json> latest_plan(const Serial& serial = std::nullopt) = 0;

  // The gaps that overlap [since, until], of the given kinds (every kind when empty), oldest first.
  virtual Rows sleep_gaps(std::optional<double> since = std::nullopt, std::optional<double> until = std::nullopt,
                          const std::vector<std::string>& kinds = {}) = 0;

  // Up to `limit` payload paths that no sample column holds, the most recently seen first; the
  // queue written first.
  virtual std::vector<UnmappedSummary> unmapped_summary(std::int64_t limit = UNMAPPED_SUMMARY_LIMIT) = 0;

  // The samples table's columns in table order.
  virtual std::vector<std::string> sample_columns() = 0;

  // The sample's kept payload, decoded, routes restored; absent when none was kept. Throws
  // ValueError when it does not decode.
  virtual std::optional<Json> raw_payload(std::int64_t sample_id) = 0;
};

// The housekeeping of the recording: retention, forgetting a robot, compaction and the file's
// sizes, re-extraction, and the daily summaries folded from the samples.
class Maintenance {
 public:
  virtual ~Maintenance() = default;

  // What purge(days) would remove: the count and span of the samples older than `days`, or of
  // every sample when absent; the queue written first.
  virtual PurgePreview purge_preview(std::optional<double> days) = 0;

  // Removes the samples older than `days` with their payloads, the closed sessions left without
  // samples and the sleep gaps ended before; absent days removes every sample, closed session,
  // route and gap (maps, alerts and summaries stay). raw_only removes the kept payloads alone.
  // Sessions still open (ended_at null) are never removed.
  virtual PurgeResult purge(std::optional<double> days, bool raw_only = false) = 0;

  // Drops the kept payloads of status messages (device_msg, heart_beat) older than `days`; their
  // samples stay. Answers the payloads removed.
  virtual PurgeResult purge_status_raw(double days) = 0;

  // What the recording holds of one robot: its samples with their span, sessions and maps; all
  // zero for an absent serial.
  virtual Footprint robot_footprint(const Serial& serial) = 0;

  // Removes one robot's samples with their payloads, its closed sessions and its maps in one
  // transaction; nothing for an absent or empty serial. Its alerts, zone and daily records stay.
  virtual ForgetResult forget_robot(const Serial& serial) = 0;

  // The next usage() counts afresh, as after every removal of data.
  virtual void invalidate_usage() = 0;

  // Rewrites the file to give back free pages, then folds the write-ahead log back. Throws
  // NotEnoughRoom before starting when room_for_compact() falls short, and the rewrite's own
  // error after folding. cleared false: the log is still to fold; nothing is lost.
  virtual VacuumResult vacuum() = 0;

  // The sizes of the file and its two companions as they are now.
  virtual Files files() = 0;

  // The free bytes a compaction needs beside the recording (twice the file and its log) and the
  // free bytes there are.
  virtual Room room_for_compact() = 0;

  // The file's page count and free pages as committed now.
  virtual PageUse page_use() = 0;

  // Folds the write-ahead log back into the file once it is past its limit, waiting at most
  // `wait` seconds for readers; cleared false when one kept it. A log under the limit is left
  // as it is and counts as cleared.
  virtual TrimResult trim_log(double wait = TRIM_LOG_WAIT_S) = 0;

  // Fills the sample columns again from every kept payload, `batch` rows per transaction; a
  // payload that does not decode is skipped and counted. Progress gets (rows done, total).
  virtual ReextractResult reextract(std::int64_t batch = REEXTRACT_BATCH, const Progress& progress = {}) = 0;

  // Moves the routes out of kept plan payloads into shared route rows; answers the payloads
  // rewritten and the bytes saved. A payload that does not decode stays as it is.
  virtual DedupeResult dedupe_plan_paths(const Progress& progress = {}) = 0;

  // The `day` of each summary stored for the robot, in no set order.
  virtual std::vector<std::string> summarized_days(const Serial& serial) = 0;

  // The robot's committed samples in [start, end), oldest first, with the columns a daily
  // summary reads.
  virtual Rows day_rows(const Serial& serial, double start, double end) = 0;

  // Stores one daily summary from the row's members by column name (missing ones null),
  // replacing the robot's summary of that day.
  virtual void save_daily_summary(const Json& row) = 0;

  // The robot's newest `days` summaries, newest first.
  virtual Rows daily_summaries(const Serial& serial, std::int64_t days = DAILY_SUMMARY_DAYS) = 0;
};

// The alert episodes and their deliveries.
class AlertRecords {
 public:
  virtual ~AlertRecords() = default;

  // One alert episode, named by (serial, key, at): the first call stores it, a later one updates
  // its detail, clearing and acknowledgement (label and severity stay as first stored).
  virtual void record_alert(const Serial& serial, std::string_view key, std::string_view label,
                            const std::optional<std::string>& detail, const std::optional<std::string>& severity,
                            double at, std::optional<double> cleared_at = std::nullopt,
                            std::optional<double> acknowledged_at = std::nullopt) = 0;

  // Stores the episode's deliveries as a list of {channel, ok, detail}; an episode that was never
  // recorded is left alone, silently.
  virtual void record_delivery(const Serial& serial, std::string_view key, double at, const Json& deliveries) = 0;

  // Up to `limit` alerts at times within [since, until], newest first; of every robot when the
  // serial is absent, of the robot-less alerts when it is empty.
  virtual Rows alert_history(const Serial& serial = std::nullopt, std::optional<double> since = std::nullopt,
                             std::optional<double> until = std::nullopt, std::int64_t limit = ALERT_HISTORY_LIMIT) = 0;
};

// The zones' cutting heights and cuts.
class ZoneRecords {
 public:
  virtual ~ZoneRecords() = default;

  // The zone's cutting height from `at` on (now when absent or 0); an absent height says none is
  // known. A second note for the same time replaces the first.
  virtual void note_area_height(const Serial& serial, std::int64_t area_id, std::optional<std::int64_t> height,
                                std::optional<double> at = std::nullopt) = 0;

  // The height noted last at or before `at`; absent when none was, or the one noted was absent.
  virtual std::optional<std::int64_t> area_height_at(const Serial& serial, std::int64_t area_id, double at) = 0;

  // Records one cut of a zone; true when new, false when the zone already has a cut at that
  // time (the first one stays).
  virtual bool record_area_cut(const Serial& serial, std::int64_t area_id, double at,
                               std::optional<std::int64_t> height, double peak) = 0;

  // The time of the robot's newest cut, 0 when it has none.
  virtual double last_area_cut_ts(const Serial& serial) = 0;

  // Up to `limit` of the robot's cuts, newest first.
  virtual std::vector<AreaCut> area_cuts(const Serial& serial, std::int64_t limit = AREA_CUTS_LIMIT) = 0;

  // The newest cut of each zone, by zone id, looked for among the robot's AREA_CUTS_LIMIT newest
  // cuts only: a zone not cut within them is missing.
  virtual std::map<std::int64_t, AreaCut> last_cut_per_area(const Serial& serial) = 0;
};

// Every role at once, as the one store implements them; a caller that needs one role takes
// that role's reference instead.
class RecordStore : public RecordWriter,
                    public SampleReads,
                    public Maintenance,
                    public AlertRecords,
                    public ZoneRecords {};

}  // namespace corvale::storage
