// The straight-through writes (each statement commits at once, under the writer lock)
// and the route rows that kept plan payloads refer to.
#include "app/base/codec.h"
#include "app/base/json_text.h"
#include "app/base/log.h"
#include "app/store/storage.h"
#include "app/store/storage_serials.h"

namespace corvale::storage {
namespace {

// Each name serves both as the key looked up in the row and as SQL text in save_daily_summary, so
// it must stay a plain column name. The array size must match the list: a spare slot would be an
// empty name and break the statement.
constexpr std::array<std::string_view, 10> DAILY_COLUMNS = {
    "serial",      "day",         "samples", "hours_working", "area_cut_m2",
    "battery_min", "battery_max", "faults",  "first_ts",      "last_ts"};

// The weather reading's keys, and the column each goes into.
constexpr std::array<std::pair<std::string_view, std::string_view>, 10> WEATHER_KEYS = {{
    {"temp", "temp"},
    {"feels", "feels"},
    {"humidity", "humidity"},
    {"wind", "wind"},
    {"gust", "gust"},
    {"windDir", "wind_dir"},
    {"pressure", "pressure"},
    {"uv", "uv"},
    {"solar", "solar"},
    {"rain", "rain"},
}};

// A missing key, or a reading that is no object at all, binds as SQL null instead of throwing.
Value member_value(const Json& object, std::string_view key) {
  if (!object.is_object()) return Value();
  auto found = object.find(key);
  return found == object.end() ? Value() : Value::from_json(*found);
}

// A delivery's text field: the text itself, empty when missing or null, else its JSON.
std::string delivery_text(const Json& delivery, std::string_view key) {
  if (!delivery.is_object()) return "";
  auto found = delivery.find(key);
  if (found == delivery.end() || found->is_null()) return "";
  // A string is taken as it is because its JSON form would add quotes; a number 5 becomes the text
  // 5.
  return found->is_string() ? found->get<std::string>() : json_text::compact(*found);
}

// Lets `ok` arrive as something other than a boolean: 1 counts as true, while 0, null and an empty
// array or object count as false.
bool truthy(const Json& value) {
  if (value.is_boolean()) return value.get<bool>();
  if (value.is_number()) return value.get<double>() != 0;
  if (value.is_string() || value.is_array() || value.is_object()) return !value.empty();
  return false;
}

// Sorted keys make two maps that differ only in key order compare equal; the order inside arrays
// still counts.
std::string canonical(const Json& map) { return json_text::write(map, json_text::Format{.sort_keys = true}); }

}  // namespace

void Storage::note_area_height(const Serial& serial, std::int64_t area_id, std::optional<std::int64_t> height,
                               std::optional<double> at) {
  // A time of 0 counts as absent, like an unset one, and the current time takes its place.
  double when = at && *at != 0 ? *at : now();
  Lock lock(writer_lock_);
  writer().query("INSERT OR REPLACE INTO area_heights (serial, area_id, ts, height) VALUES (?, ?, ?, ?)",
                 {text_serial(serial), area_id, when, height});
}

// Returns true only when the cut was new. Recording the same cut again gives false and leaves the
// first height and peak in place.
bool Storage::record_area_cut(const Serial& serial, std::int64_t area_id, double at, std::optional<std::int64_t> height,
                              double peak) {
  Lock lock(writer_lock_);
  writer().query("INSERT OR IGNORE INTO area_cuts (serial, area_id, ts, height, peak) VALUES (?, ?, ?, ?, ?)",
                 {text_serial(serial), area_id, at, height, peak});
  // The count belongs to the connection's latest statement, so it must be read before the lock is
  // released.
  return writer().changes() > 0;
}

std::int64_t Storage::save_map(const Json& map, const Serial& serial) {
  // Compressed ahead of the lock, so a direct call does not hold up other writers meanwhile.
  std::string payload = codec::compress(map);
  Lock lock(writer_lock_);
  writer().query("INSERT INTO maps (ts, serial, payload) VALUES (?, ?, ?)",
                 {now(), serial, sqlite::Blob{std::move(payload)}});
  return writer().last_insert_rowid();
}

// The lock spans the read, the comparison and the save, so two threads cannot both find the same
// map new and archive it twice. save_map locks again, which works because the mutex is re-entrant.
bool Storage::save_map_if_changed(const Json& map, const Serial& serial) {
  Lock lock(writer_lock_);
  try {
    std::optional<MapSnapshot> newest = latest_map(serial);
    if (newest && canonical(newest->map) == canonical(map)) return false;
  } catch (const std::exception& error) {
    // An unreadable archived map, or a text that cannot be written, counts as different.
    log::get("storage")->debug("comparing with the newest archived map failed: {}", error.what());
  }
  // Outside the try block, so a failed insert reaches the caller instead of being logged as a
  // failed comparison.
  save_map(map, serial);
  return true;
}

// Column names come from WEATHER_KEYS and only values are bound, so the reading cannot alter the
// SQL. Keys not in the table are ignored.
void Storage::add_weather(double ts, std::string_view station_id, std::string_view units, const Json& reading) {
  std::string columns = "ts, station_id, units";
  std::string marks = "?, ?, ?";
  Params params = {ts, station_id.empty() ? Value() : Value(station_id), units};
  // Names, marks and values grow together in one pass, which keeps each value under its own
  // column: 3 fixed ones plus 10 from the table make 13.
  for (const auto& [key, column] : WEATHER_KEYS) {
    columns += ", " + std::string(column);
    marks += ", ?";
    params.push_back(member_value(reading, key));
  }
  Lock lock(writer_lock_);
  writer().query("INSERT INTO weather_samples (" + columns + ") VALUES (" + marks + ")", params);
}

std::int64_t Storage::add_sleep_gap(double started_at, double ended_at, std::string_view kind,
                                    std::optional<std::int64_t> session_id) {
  Lock lock(writer_lock_);
  writer().query("INSERT INTO sleep_gaps (started_at, ended_at, kind, session_id) VALUES (?, ?, ?, ?)",
                 {started_at, ended_at, kind, session_id});
  return writer().last_insert_rowid();
}

// Repeating an episode updates its detail, clearing and acknowledgement times; the label and
// severity stay as first inserted. Passing no `cleared_at` on a repeat sets the stored one back to
// null.
void Storage::record_alert(const Serial& serial, std::string_view key, std::string_view label,
                           const std::optional<std::string>& detail, const std::optional<std::string>& severity,
                           double at, std::optional<double> cleared_at, std::optional<double> acknowledged_at) {
  Value who = null_serial(serial);
  std::string detail_text = detail.value_or("");
  Lock lock(writer_lock_);
  // An episode is (serial, key, at); the null serial defeats UNIQUE, so look for it first.
  writer().query(
      "UPDATE alerts SET detail = ?, cleared_at = ?, acknowledged_at = ? WHERE serial IS ? AND key = ? AND at = ?",
      {detail_text, cleared_at, acknowledged_at, who, key, at});
  // SQLite counts the rows an UPDATE matched even if their values stay the same, so an identical
  // repeat also stops here and adds no second row.
  if (writer().changes() > 0) return;
  writer().query(
      "INSERT INTO alerts (serial, key, label, detail, severity, at, cleared_at, acknowledged_at) "
      "VALUES (?, ?, ?, ?, ?, ?, ?, ?)",
      {who, key, label, detail_text, severity.value_or(""), at, cleared_at, acknowledged_at});
}

// Replaces the alert's whole delivery list; input that is not an array stores an empty list. The
// alert must already be recorded under the same serial, key and exact time, otherwise the update
// matches no row and nothing is kept.
void Storage::record_delivery(const Serial& serial, std::string_view key, double at, const Json& deliveries) {
  Json list = Json::array();
  if (deliveries.is_array()) {
    for (const Json& delivery : deliveries) {
      // `contains` has to come first: indexing a const JSON object with a missing key is not
      // allowed.
      bool ok = delivery.is_object() && delivery.contains("ok") && truthy(delivery["ok"]);
      list.push_back(Json{
          {"channel", delivery_text(delivery, "channel")}, {"ok", ok}, {"detail", delivery_text(delivery, "detail")}});
    }
  }
  Lock lock(writer_lock_);
  writer().query("UPDATE alerts SET delivered = ? WHERE serial IS ? AND key = ? AND at = ?",
                 {json_text::compact(list), null_serial(serial), key, at});
}

// A replaced row is rewritten whole, so a column missing from `row` becomes null instead of
// keeping its former figure. The serial is bound as given, without text_serial, so the caller
// supplies the empty text when there is none.
void Storage::save_daily_summary(const Json& row) {
  std::string columns;
  std::string marks;
  Params params;
  for (std::string_view column : DAILY_COLUMNS) {
    columns += (columns.empty() ? "" : ", ") + std::string(column);
    marks += marks.empty() ? "?" : ", ?";
    params.push_back(member_value(row, column));
  }
  Lock lock(writer_lock_);
  writer().query("INSERT OR REPLACE INTO daily_summary (" + columns + ") VALUES (" + marks + ")", params);
}

// ---- routes ----

void Storage::store_routes(const std::vector<plan_routes::Route>& routes) {
  // Returns before taking the lock when there is nothing to store.
  if (routes.empty()) return;
  Lock lock(writer_lock_);
  sqlite::Connection& db = writer();
  for (const plan_routes::Route& route : routes) {
    sqlite::Statement& known = db.cached("SELECT 1 FROM plan_paths WHERE hash = ?");
    known.bind_text(1, route.hash);
    bool stored = known.step();
    // Needed before the statement is bound again for the next route; left on its row, it would
    // also keep a read transaction open.
    known.reset();
    if (stored) continue;
    // Committed at once, ahead of the batch whose payloads will refer to it.
    sqlite::Statement& insert = db.cached("INSERT OR IGNORE INTO plan_paths (hash, payload) VALUES (?, ?)");
    insert.bind_text(1, route.hash);
    // Deflated only after the lookup missed, so a route already stored costs no compression.
    std::string blob = codec::deflate(route.text);
    insert.bind_blob(2, blob);
    insert.run();
  }
}

// Gives the bytes still deflated, or nothing for an unknown hash.
std::optional<std::string> Storage::fetch_route(const std::string& hash) {
  Lock lock(writer_lock_);
  sqlite::Statement& select = writer().cached("SELECT payload FROM plan_paths WHERE hash = ?");
  select.bind_text(1, hash);
  std::optional<std::string> blob;
  if (select.step()) blob = select.column_bytes(0);
  // Comes after the bytes are taken, since a reset ends the row they are read from.
  select.reset();
  return blob;
}

// The callback locks for each hash by itself, so the writer lock is not held over the whole
// restore unless the caller already has it.
Json Storage::restore_routes(const Json& payload) {
  return plan_routes::restore(payload, [this](const std::string& hash) { return fetch_route(hash); });
}

// Decoding comes first because restore_routes works on the JSON payload, not on the stored bytes.
Json Storage::decode_kept(const std::string& bytes) { return restore_routes(codec::decode(bytes)); }

}  // namespace corvale::storage
