#include "app/backup/movebundle.h"

#include <algorithm>
#include <set>

#include "app/base/base64.h"
#include "app/base/clock.h"
#include "app/base/gzip.h"
#include "app/base/json_text.h"
#include "app/base/log.h"
#include "app/base/num_text.h"

namespace corvale::movebundle {
namespace {

using storage::Params;
using storage::Row;
using storage::Rows;

constexpr double DAY_S = 86400.0;

// How one table is read: its columns, its filter on the window, its page key.
struct TableRead {
  std::string_view table;
  std::vector<std::string> columns;
  std::string filter;            // SQL condition with one parameter (the cut-off), or empty
  std::vector<std::string> key;  // page key columns
  std::string edge_time;         // the time column the edges apply to, or empty
};

std::string sql_name(std::string_view name) { return "\"" + std::string(name) + "\""; }

std::string joined(const std::vector<std::string>& names, std::string_view separator) {
  std::string out;
  for (const std::string& name : names) out += (out.empty() ? "" : std::string(separator)) + sql_name(name);
  return out;
}

TableRead table_read(storage::RecordStore& storage, std::string_view table) {
  if (table == "sessions")
    return {table, {"id", "started_at", "ended_at", "transport", "serial", "note"}, "", {"id"}, ""};
  if (table == "plan_paths") return {table, {"hash", "payload"}, "", {"hash"}, ""};
  if (table == "maps") return {table, {"id", "ts", "serial", "payload"}, "", {"id"}, ""};
  if (table == "alerts") {
    return {table,
            {"id", "serial", "key", "label", "detail", "severity", "at", "cleared_at", "acknowledged_at"},
            "\"at\" >= ?",
            {"id"},
            "at"};
  }
  if (table == "daily_summary") {
    return {table,
            {"serial", "day", "samples", "hours_working", "area_cut_m2", "battery_min", "battery_max", "faults",
             "first_ts", "last_ts"},
            "",
            {"day", "serial"},
            ""};
  }
  return {table, storage.sample_columns(), "\"ts\" >= ?", {"id"}, "ts"};
}

// Whether a sample or alert row goes: always without edges, for a robot without one, for a
// time or edge that is not a number, and for a time before the edge.
bool before_edge(const Row& row, const std::string& time_column, const Json& before) {
  if (!before.is_object()) return true;
  std::string serial = row["serial"].text_or("");
  auto edge = before.find(serial);
  if (edge == before.end() || !edge->is_number()) return true;
  std::optional<double> at = row[time_column].real();
  return !at || *at < edge->get<double>();
}

// A byte string travels as {"$b64": text}; nulls are left out.
Json row_map(const Row& row, std::size_t column_count) {
  Json out = Json::object();
  for (std::size_t i = 0; i < column_count; ++i) {
    const storage::Value& value = row[i];
    if (value.is_null()) continue;
    out[row.columns()[i]] = value.is_blob() ? Json{{"$b64", base64::encode(*value.text())}} : value.to_json();
  }
  return out;
}

Rows read_page(storage::RecordStore& storage, const TableRead& read, double cutoff, const std::optional<Row>& last) {
  std::string sql = "SELECT " + joined(read.columns, ", ") + " FROM " + sql_name(read.table);
  std::vector<std::string> conditions;
  Params params;
  if (!read.filter.empty()) {
    conditions.push_back(read.filter);
    params.emplace_back(cutoff);
  }
  if (last) {  // the next page starts after the last row read, whether or not that row went
    std::string marks;
    for (const std::string& key : read.key) {
      marks += marks.empty() ? "?" : ", ?";
      params.push_back((*last)[key]);
    }
    conditions.push_back("(" + joined(read.key, ", ") + ") > (" + marks + ")");
  }
  for (std::size_t i = 0; i < conditions.size(); ++i) sql += (i == 0 ? " WHERE " : " AND ") + conditions[i];
  sql += " ORDER BY " + joined(read.key, ", ") + " LIMIT " + std::to_string(BATCH);
  return storage.query(sql, params);
}

// The kept plan and path-point payloads of the page's samples, by sample id, in payload order.
std::map<std::int64_t, Json> raw_of(storage::RecordStore& storage, const std::vector<std::int64_t>& ids) {
  std::map<std::int64_t, Json> raw;
  if (ids.empty()) return raw;
  std::string marks;
  Params params;
  for (std::int64_t id : ids) {
    marks += marks.empty() ? "?" : ", ?";
    params.emplace_back(id);
  }
  for (std::string_view kind : RAW_KINDS) params.emplace_back(kind);
  Rows rows = storage.query(
      "SELECT r.sample_id AS sample_id, r.topic AS topic, r.payload AS payload, r.is_original AS is_original "
      "FROM raw_messages r JOIN samples s ON s.id = r.sample_id WHERE r.sample_id IN (" +
          marks + ") AND s.kind IN (?, ?) ORDER BY r.id",
      params);
  for (const Row& row : rows) {
    Json& list = raw[row["sample_id"].integer_or(0)];
    if (list.is_null()) list = Json::array();
    list.push_back({{"topic", row["topic"].text_or("")},
                    {"payload", {{"$b64", base64::encode(row["payload"].text_or(""))}}},
                    {"is_original", row["is_original"].integer_or(0)}});
  }
  return raw;
}

// Emits one table's rows that pass the edges, reporting progress every BATCH rows and at the end.
void emit_table(storage::RecordStore& storage, const TableRead& read, double cutoff, std::int64_t total,
                const BuildOptions& options, const Emit& emit) {
  std::int64_t done = 0;
  std::optional<Row> last;
  while (true) {
    Rows page = read_page(storage, read, cutoff, last);
    if (page.empty()) break;
    std::vector<const Row*> going;
    for (const Row& row : page) {
      if (read.edge_time.empty() || before_edge(row, read.edge_time, options.before)) going.push_back(&row);
    }
    std::map<std::int64_t, Json> raw;
    if (read.table == "samples") {
      std::vector<std::int64_t> ids;
      for (const Row* row : going) ids.push_back((*row)["id"].integer_or(0));
      raw = raw_of(storage, ids);
    }
    for (const Row* row : going) {
      Json map = row_map(*row, read.columns.size());
      if (!raw.empty()) {
        if (auto found = raw.find((*row)["id"].integer_or(0)); found != raw.end()) map["raw"] = found->second;
      }
      emit(line_of({{"kind", "rows"}, {"table", read.table}, {"row", std::move(map)}}));
      if (++done % BATCH == 0 && options.progress) options.progress(read.table, done, total);
    }
    if (static_cast<std::int64_t>(page.size()) < BATCH) break;
    last = page.back();
  }
  if (options.progress) options.progress(read.table, done, total);
}

std::int64_t count_of(storage::RecordStore& storage, const std::string& sql, const Params& params) {
  try {
    Rows rows = storage.query(sql, params);
    return rows.empty() ? 0 : rows[0][0].integer_or(0);
  } catch (const std::exception& e) {
    log::named<"movebundle">()->warn("could not count for the move ({}): {}", sql, e.what());
    return 0;
  }
}

}  // namespace

double sample_cutoff(double now) { return now - static_cast<double>(config::RECORDING_DAYS) * DAY_S; }

Json count_rows(storage::RecordStore& storage, double cutoff) {
  const Params window = {cutoff};
  Params raw = {RAW_KINDS[0], RAW_KINDS[1], cutoff};
  return Json{
      {"sessions", count_of(storage, "SELECT count(*) FROM sessions", {})},
      {"samples", count_of(storage, "SELECT count(*) FROM samples WHERE ts >= ?", window)},
      {"raw_messages", count_of(storage,
                                "SELECT count(*) FROM raw_messages r JOIN samples s ON s.id = r.sample_id "
                                "WHERE s.kind IN (?, ?) AND s.ts >= ?",
                                raw)},
      {"plan_paths", count_of(storage, "SELECT count(*) FROM plan_paths", {})},
      {"maps", count_of(storage, "SELECT count(*) FROM maps", {})},
      {"alerts", count_of(storage, "SELECT count(*) FROM alerts WHERE at >= ?", window)},
      {"daily_summary", count_of(storage, "SELECT count(*) FROM daily_summary", {})},
  };
}

std::vector<std::string> serials_of(const config::Settings& settings) {
  std::set<std::string> serials;
  for (const config::Robot& robot : settings.robots) {
    if (!robot.serial.empty()) serials.insert(robot.serial);
  }
  return {serials.begin(), serials.end()};
}

Json manifest(const std::vector<std::string>& serials, const Json& counts,
              const std::vector<std::string>& settings_keys, double now) {
  std::vector<std::string> keys = settings_keys;
  std::sort(keys.begin(), keys.end());
  Json raw_kinds = Json::array();
  for (std::string_view kind : RAW_KINDS) raw_kinds.push_back(kind);
  return Json{
      {"version", BUNDLE_VERSION}, {"created_at", now},
      {"serials", serials},        {"counts", counts},
      {"settings", keys},          {"policy", {{"recording_days", config::RECORDING_DAYS}, {"raw_kinds", raw_kinds}}}};
}

Json yard_settings(const config::Settings& settings) {
  Json all = settings.to_dict();
  Json out = Json::object();
  for (std::string_view name : YARD_SETTINGS) {
    if (auto found = all.find(name); found != all.end()) out[std::string(name)] = *found;
  }
  return out;
}

Json current_manifest(storage::RecordStore& storage, const config::Settings& settings, double now) {
  const Json carried = yard_settings(settings);
  std::vector<std::string> keys;
  for (const auto& [key, value] : carried.items()) keys.push_back(key);
  return manifest(serials_of(settings), count_rows(storage, sample_cutoff(now)), keys, now);
}

Json robot_names(const config::Settings& settings) {
  Json names = Json::object();
  for (const config::Robot& robot : settings.robots) {
    if (!robot.serial.empty() && !robot.name.empty()) names[robot.serial] = robot.name;
  }
  return names;
}

std::string describe(const Json& manifest) {
  const Json& counts = member_or_null(manifest, "counts");
  auto count = [&](std::string_view table) {
    const Json& n = member_or_null(counts, table);
    return n.is_number_integer() ? n.get<std::int64_t>() : 0;
  };
  const Json& days = member_or_null(member_or_null(manifest, "policy"), "recording_days");
  std::int64_t window = days.is_number_integer() ? days.get<std::int64_t>() : config::RECORDING_DAYS;
  std::string text = num_text::grouped(count("samples")) + " readings (the last " + std::to_string(window) + " days)";
  const std::pair<std::string_view, std::string_view> more[] = {
      {"maps", "yard map snapshots"}, {"daily_summary", "daily summaries"}, {"alerts", "alerts"}};
  for (const auto& [table, words] : more) {
    if (count(table) != 0) text += ", " + num_text::grouped(count(table)) + " " + std::string(words);
  }
  return text;
}

std::string line_of(const Json& object) { return json_text::spaced(object) + "\n"; }

void build(storage::RecordStore& storage, const config::Settings& settings, const BuildOptions& options,
           const Emit& emit) {
  const double now = options.now ? *options.now : system_clock().wall();
  const double cutoff = sample_cutoff(now);
  Json head = {{"kind", "manifest"}};
  head.update(current_manifest(storage, settings, now));
  const Json& counts = head["counts"];
  emit(line_of(head));
  emit(line_of({{"kind", "settings"}, {"settings", yard_settings(settings)}, {"robot_names", robot_names(settings)}}));
  for (std::string_view table : TABLES) {
    std::int64_t total = counts[std::string(table)].get<std::int64_t>();
    if (total != 0) emit_table(storage, table_read(storage, table), cutoff, total, options, emit);
  }
  emit(line_of({{"kind", "end"}, {"counts", counts}}));
}

std::optional<PartCutter::Part> PartCutter::add(std::string_view line) {
  text_.append(line);
  if (text_.size() < max_bytes_) return std::nullopt;
  return close();
}

std::optional<PartCutter::Part> PartCutter::finish() {
  if (text_.empty()) return std::nullopt;
  return close();
}

PartCutter::Part PartCutter::close() {
  Part part{next_index_++, gzip::compress(text_, 6)};
  text_.clear();
  return part;
}

}  // namespace corvale::movebundle
