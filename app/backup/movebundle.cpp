/*
 * Turns the store and settings into the move bundle's lines and cuts lines into gzip parts.
 * build() emits the manifest first, then the settings line, the rows of each table in TABLES whose
 * count is not 0, and an end line; it takes the cutoff and the counts once, up front, and the
 * tables share them. emit_table() reads page by page and hands on the rows of one page before it
 * asks for the next. PartCutter works apart from build(): the caller feeds it the emitted lines in
 * order and calls finish() after the last.
 */
#include "app/backup/movebundle.h"

#include <algorithm>
#include <set>

#include "app/base/base64.h"
#include "app/base/clock.h"
#include "app/base/gzip.h"
#include "app/base/json_text.h"
#include "app/base/log.h"
#include "app/base/num_text.h"
#include "app/store/reads/move_export.h"

namespace corvale::movebundle {
namespace {

using storage::Row;
using storage::Rows;

constexpr double DAY_S = 86400.0;

using storage::reads::TableRead;

std::vector<std::string_view> raw_kinds() { return {RAW_KINDS.begin(), RAW_KINDS.end()}; }

// Whether a sample or alert row goes: always without edges, for a robot without one, for a
// time or edge that is not a number, and for a time before the edge.
bool before_edge(const Row& row, const std::string& time_column, const Json& before) {
  if (!before.is_object()) return true;
  std::string serial = row["serial"].text_or("");
  auto edge = before.find(serial);
  if (edge == before.end() || !edge->is_number()) return true;
  std::optional<double> at = row[time_column].real();
  // The edge itself belongs to the receiving side: with an edge of 1000, a row at 999.5 goes and a
  // row at exactly 1000 stays behind.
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

// The kept plan and path-point payloads of the page's samples, by sample id, in payload order.
std::map<std::int64_t, Json> raw_of(storage::RecordStore& storage, const std::vector<std::int64_t>& ids) {
  std::map<std::int64_t, Json> raw;
  if (ids.empty()) return raw;
  Rows rows = storage::reads::kept_payloads(storage, ids, raw_kinds());
  for (const Row& row : rows) {
    Json& list = raw[row["sample_id"].integer_or(0)];
    // The first payload of a sample finds the null entry that operator[] has just added, and makes
    // it a list.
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
  // done counts rows emitted, while total was counted without the edges, so the last report may
  // stay below total. For 4,500 emitted rows the reports come at 2,000, 4,000 and 4,500.
  std::int64_t done = 0;
  std::optional<Row> last;
  while (true) {
    Rows page = storage::reads::table_page(storage, read, cutoff, last ? &*last : nullptr, BATCH);
    if (page.empty()) break;
    std::vector<const Row*> going;
    for (const Row& row : page) {
      if (read.edge_time.empty() || before_edge(row, read.edge_time, options.before)) going.push_back(&row);
    }
    std::map<std::int64_t, Json> raw;
    // Payloads are fetched for samples alone, and just for the ids that passed the edges, so none
    // are read for rows left behind.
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
    // The full page decides, not the rows in going: the edges can drop a whole page while later
    // pages still hold rows to send.
    if (static_cast<std::int64_t>(page.size()) < BATCH) break;
    // The next page is asked for from this row on, even if the edges dropped it; it is kept in
    // last because page ends with this pass.
    last = page.back();
  }
  if (options.progress) options.progress(read.table, done, total);
}

std::int64_t count_of(storage::RecordStore& storage, std::string_view name, storage::reads::Counted what,
                      double cutoff) {
  try {
    return storage::reads::export_count(storage, what, cutoff, raw_kinds());
  } catch (const std::exception& e) {
    log::named<"movebundle">()->warn("could not count the {} for the move: {}", name, e.what());
    return 0;
  }
}

}  // namespace

double sample_cutoff(double now) { return now - static_cast<double>(config::RECORDING_DAYS) * DAY_S; }

Json count_rows(storage::RecordStore& storage, double cutoff) {
  using storage::reads::Counted;
  return Json{
      {"sessions", count_of(storage, "sessions", Counted::sessions, cutoff)},
      {"samples", count_of(storage, "samples", Counted::samples, cutoff)},
      {"raw_messages", count_of(storage, "raw_messages", Counted::raw_messages, cutoff)},
      {"plan_paths", count_of(storage, "plan_paths", Counted::plan_paths, cutoff)},
      {"maps", count_of(storage, "maps", Counted::maps, cutoff)},
      {"alerts", count_of(storage, "alerts", Counted::alerts, cutoff)},
      {"daily_summary", count_of(storage, "daily_summary", Counted::daily_summary, cutoff)},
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
  // Sorted on a copy, so the listed names do not depend on the caller's order.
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
    // A name that settings.to_dict() does not have is left out, not sent as null.
    if (auto found = all.find(name); found != all.end()) out[std::string(name)] = *found;
  }
  return out;
}

Json current_manifest(storage::RecordStore& storage, const config::Settings& settings, double now) {
  // The names come from yard_settings() itself, so the manifest lists exactly what the settings
  // line will carry.
  const Json carried = yard_settings(settings);
  std::vector<std::string> keys;
  for (const auto& [key, value] : carried.items()) keys.push_back(key);
  return manifest(serials_of(settings), count_rows(storage, sample_cutoff(now)), keys, now);
}

Json robot_names(const config::Settings& settings) {
  Json names = Json::object();
  for (const config::Robot& robot : settings.robots) {
    // Two robots with one serial share an entry, and the later one's name stands.
    if (!robot.serial.empty() && !robot.name.empty()) names[robot.serial] = robot.name;
  }
  return names;
}

// A count that is missing or not an integer reads as 0, and such a window as this side's
// RECORDING_DAYS. With 500 samples, 3 maps, nothing else and a window of 30, the text is "500
// readings (the last 30 days), 3 yard map snapshots".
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
  // One reading of the clock serves the counts, the cutoff and created_at, so they describe the
  // same window.
  const double now = options.now ? *options.now : system_clock().wall();
  const double cutoff = sample_cutoff(now);
  Json head = {{"kind", "manifest"}};
  head.update(current_manifest(storage, settings, now));
  // Refers into head, which must stay unchanged until the end line is written.
  const Json& counts = head["counts"];
  emit(line_of(head));
  emit(line_of({{"kind", "settings"}, {"settings", yard_settings(settings)}, {"robot_names", robot_names(settings)}}));
  for (std::string_view table : TABLES) {
    std::int64_t total = counts[std::string(table)].get<std::int64_t>();
    if (total != 0) emit_table(storage, storage::reads::table_read(storage, table), cutoff, total, options, emit);
  }
  // Repeats the manifest's counts, taken before the edges, not a tally of the rows emitted.
  emit(line_of({{"kind", "end"}, {"counts", counts}}));
}

std::optional<PartCutter::Part> PartCutter::add(std::string_view line) {
  text_.append(line);
  // The line goes in before the size check, so a line is never split. With a limit of 100, 90
  // bytes held and a line of 30, the part closes at 120.
  if (text_.size() < max_bytes_) return std::nullopt;
  return close();
}

std::optional<PartCutter::Part> PartCutter::finish() {
  if (text_.empty()) return std::nullopt;
  return close();
}

// Indexes run from 0 in cutting order. Move::move() compares them with the part to resume at, so a
// resumed move relies on the same lines being cut at the same places.
PartCutter::Part PartCutter::close() {
  Part part{next_index_++, gzip::compress(text_, 6)};
  text_.clear();
  return part;
}

}  // namespace corvale::movebundle
