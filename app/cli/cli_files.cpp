// The commands over one recording file: stats, rtk, map, reprocess, compact, readiness.
#include <cmath>
#include <filesystem>

#include <fmt/format.h>

#include "analysis/batch_grid.h"
#include "analysis/geojson.h"
#include "analysis/report.h"
#include "app/base/atomic_file.h"
#include "app/base/json_text.h"
#include "app/base/num_text.h"
#include "app/cli/cli_commands.h"
#include "app/insight/readiness_read.h"
#include "app/mapping/mapping_command.h"
#include "app/settings/config_paths.h"
#include "app/store/reads/census.h"
#include "app/store/reads/positions.h"
#include "app/store/storage.h"

namespace corvale::cli {
namespace {

// How many sessions cmd_stats asks the store for, and so the most it lists.
constexpr std::size_t RECENT_SESSIONS = 10;
// Clears what is left of a longer progress line rewritten in place.
const std::string PROGRESS_TAIL(20, ' ');

// The separator goes in front of an item once there is text before it, so "a" and "b" give "a, b"
// and an empty list gives an empty string. Empty items at the front leave no separator behind.
std::string joined(const std::vector<std::string>& items, std::string_view separator) {
  std::string text;
  for (const std::string& item : items) text += (text.empty() ? "" : std::string(separator)) + item;
  return text;
}

// A session without an end time shows "open" in place of its length. Otherwise the length is cut
// to whole seconds: started at 100.0 and ended at 160.9 gives "60s". Missing columns fall back to
// zero or empty text, and the dash is left out when there is no note.
std::string session_line(const storage::Row& row) {
  double started = row["started_at"].real_or(0.0);
  std::optional<double> ended = row["ended_at"].real();
  std::string length = "open";
  if (ended) length = std::to_string(num_text::truncate_to_integer(*ended - started).value_or(0)) + "s";
  std::string note = row["note"].text_or("");
  return fmt::format("  #{:<4} {}  {:>8}  {}{}", row["id"].integer_or(0), local_time_text(started, "%Y-%m-%d %H:%M"),
                     length, row["transport"].text_or(""), note.empty() ? "" : "  — " + note);
}

// A streamed row of the rtk read (x, y, rtk_status, rtk_sat_num, ts) as the grid reads it.
class RtkRow {
 public:
  // Wraps the row without copying it. The numbers in the accessors below are column positions, so
  // they must change together with the column order of the read.
  explicit RtkRow(const storage::RowView& row) : row_(row) {}
  std::optional<double> x() const { return row_.real(0); }
  std::optional<double> y() const { return row_.real(1); }
  std::optional<std::int64_t> status() const { return row_.integer(2); }
  std::optional<std::int64_t> sat_num() const { return row_.integer(3); }
  std::optional<double> ts() const { return row_.real(4); }
  // The read has no columns beyond the five above, so whatever index is asked for, the answer is
  // absent.
  std::optional<double> extra(std::size_t) const { return std::nullopt; }

 private:
  // A reference into the stream: the wrapper must not outlive the callback that received the row.
  // rtk_map_of keeps to this by building a temporary for each call.
  const storage::RowView& row_;
};

// The coverage grid of the positioned samples, folded as they are read. Both passes read one
// snapshot: rows a recorder commits meanwhile, or a purge removes, must not make them differ.
analysis::RtkMap rtk_map_of(storage::Storage& store, const argparse::Args& args) {
  // One filter serves both passes, so the recount goes over the same selection of rows that was
  // added first.
  const storage::reads::FrameFilter filter{args.maybe_integer("session"), args.maybe_text("serial")};
  analysis::BuildOptions options{.cell_size = args.real("cell_size"), .min_samples = args.integer("min_samples")};
  analysis::RtkMapBuilder builder(options);
  store.read_snapshot([&](const storage::EachRow& each_row) {
    storage::reads::each_frame_row(each_row, filter, storage::reads::FrameOrder::by_id,
                                   [&](const storage::RowView& row) { builder.add(RtkRow(row)); });
    // Rows of several robots committed out of time order: the passes of the cells whose times
    // went backwards are counted again in time order.
    if (!builder.needs_time_order_pass()) return;
    storage::reads::each_frame_row(each_row, filter, storage::reads::FrameOrder::by_time,
                                   [&](const storage::RowView& row) { builder.recount(RtkRow(row)); });
  });
  return builder.finish();
}

// The document is turned into text in full before the write begins, so a failure in that step
// leaves a file already at this path untouched.
void write_json(const std::string& file, const Json& document) {
  atomic_file::write(file, json_text::write(document, {.indent = 2}));
}

// The returned function keeps a reference to the stream and a view of the unit, so both must
// outlive it; the callers pass string literals. It writes no newline, which leaves the cursor on
// the line that the caller's final text then overwrites.
storage::Progress progress_line(std::ostream& out, std::string_view unit) {
  return [&out, unit](std::int64_t done, std::int64_t total) {
    out << "\r  " << num_text::grouped(done) << " / " << num_text::grouped(total) << " " << unit << std::flush;
  };
}

// Uses the overload that reports through an error code instead of throwing. The error has to be
// tested before the size is used, because on failure the size is the largest unsigned value and
// would turn into -1 in the cast.
std::int64_t file_bytes(const std::string& path) {
  std::error_code error;
  std::uintmax_t size = std::filesystem::file_size(path, error);
  return error ? 0 : static_cast<std::int64_t>(size);
}

}  // namespace

std::string config_path_default() { return config::database_path().string(); }

// The error code keeps a path that cannot be examined from throwing a filesystem error: it too
// ends in the "does not exist" message.
void require_recording(const std::string& db) {
  std::error_code error;
  if (!std::filesystem::exists(db, error)) throw CommandError(db + " does not exist");
}

int cmd_stats(const argparse::Args& args, Context& context) {
  std::string db = args.text("db");
  require_recording(db);
  storage::Storage store(db, {}, context.clock);
  storage::Stats stats = store.stats();
  std::ostream& out = context.out;
  out << "File        " << db << " (" << num_text::fixed(static_cast<double>(stats.size_bytes) / BYTES_PER_MIB, 1)
      << " MB)\n";
  out << "Samples     " << stats.samples << "\n";
  out << "Sessions    " << stats.sessions << "\n";
  out << "Serials     " << (stats.serials.empty() ? "none" : joined(stats.serials, ", ")) << "\n";
  // A recording without samples has no first and last time, so these three lines are left out. The
  // span is in hours: times 5400 seconds apart print as 1.5.
  if (stats.first_ts && stats.last_ts) {
    out << "First       " << local_time_text(*stats.first_ts, "%Y-%m-%d %H:%M:%S") << "\n";
    out << "Last        " << local_time_text(*stats.last_ts, "%Y-%m-%d %H:%M:%S") << "\n";
    out << "Span        " << num_text::fixed((*stats.last_ts - *stats.first_ts) / 3600.0, 1) << " hours\n";
  }
  storage::Rows sessions = storage::reads::recent_sessions(store, static_cast<std::int64_t>(RECENT_SESSIONS));
  if (!sessions.empty()) {
    out << "\nRecent sessions\n";
    for (const storage::Row& row : sessions) out << session_line(row) << "\n";
  }
  store.close();
  return 0;
}

// The map is complete in memory once rtk_map_of returns, so the store is closed before the report
// and the GeoJSON are made. Without --geojson the command ends after the report.
int cmd_rtk(const argparse::Args& args, Context& context) {
  std::string db = args.text("db");
  require_recording(db);
  storage::Storage store(db, {}, context.clock);
  analysis::RtkMap map = rtk_map_of(store, args);
  store.close();
  std::ostream& out = context.out;
  out << analysis::format_rtk_report(map, args.integer("top")) << "\n";
  std::optional<std::string> file = args.maybe_text("geojson");
  if (!file) return 0;
  std::optional<double> ref_lat = args.maybe_real("ref_lat");
  Json document = analysis::rtk_map_to_geojson(map, ref_lat, args.maybe_real("ref_lon"));
  write_json(*file, document);
  out << "\nWrote " << *file << " (" << document["features"].size() << " cells)\n";
  if (!ref_lat) {
    out << "No --ref-lat/--ref-lon given, so coordinates are local metres.\n"
        << "Get the reference from the robot with the official SDK's read_gps_ref().\n";
  }
  return 0;
}

// Carries the parsed options over to the mapping code, whose status becomes the exit status. The
// keys range_preset, from_date, to_date, from_time and to_time are the names map_command stores
// the options under, so a rename has to be made in both places.
int cmd_map(const argparse::Args& args, Context& context) {
  mapping::MapOptions options;
  options.db = args.text("db");
  options.out = args.text("out");
  options.cell_size = args.real("cell_size");
  options.min_samples = args.integer("min_samples");
  options.session = args.maybe_integer("session");
  options.serial = args.maybe_text("serial");
  options.title = args.text("title");
  options.path_points = args.integer("path_points");
  options.range = args.maybe_text("range_preset");
  options.from = args.maybe_text("from_date");
  options.to = args.maybe_text("to_date");
  options.from_time = args.maybe_text("from_time");
  options.to_time = args.maybe_text("to_time");
  return mapping::cmd_map(options, context.pipeline, context.renderer, context.out, context.err);
}

int cmd_reprocess(const argparse::Args& args, Context& context) {
  std::string db = args.text("db");
  require_recording(db);
  storage::Storage store(db, {}, context.clock);
  std::ostream& out = context.out;
  out << "Re-extracting " << db << " from archived payloads…\n" << std::flush;
  storage::ReextractResult result = store.reextract(storage::REEXTRACT_BATCH, progress_line(out, "samples"));
  store.close();
  // The result overwrites the last progress line, and the trailing spaces wipe what sticks out
  // beyond it.
  out << "\r  " << num_text::grouped(result.updated) << " samples updated" << PROGRESS_TAIL << "\n";
  if (result.skipped > 0)
    out << "  " << num_text::grouped(result.skipped) << " skipped (payload could not be decoded)\n";
  out << "\nColumns added since these were recorded are now populated.\n";
  return 0;
}

int cmd_compact(const argparse::Args& args, Context& context) {
  std::string db = args.text("db");
  if (db.empty()) db = config_path_default();
  require_recording(db);
  // Measured before the store is opened, so the figure is the file as the command found it.
  std::int64_t before = file_bytes(db);
  // A size of 0 stops here, which also keeps the percentage below from dividing by zero.
  if (before == 0) throw CommandError(db + " is empty, so there is nothing to compact.");
  std::ostream& out = context.out;
  out << "Compacting " << db << "…\n" << std::flush;
  storage::DedupeResult deduped;
  {
    // The store lives in its own block and is closed at the end of it, so the size afterwards is
    // taken from a file this command no longer holds open.
    storage::Storage store(db, {}, context.clock);
    deduped = store.dedupe_plan_paths(progress_line(out, "messages"));
    out << "\r  " << num_text::grouped(deduped.rewritten) << " messages rewritten" << PROGRESS_TAIL << "\n";
    if (!args.flag("no_vacuum")) {
      out << "  reclaiming space…\n" << std::flush;
      store.vacuum();  // NotEnoughRoom stops the command with its own sentence
    }
    store.close();
  }
  std::int64_t after = file_bytes(db);
  // Share of the old size that was freed: 200,000,000 bytes down to 150,000,000 gives 25. A file
  // that grew gives a negative number.
  double saved = 100.0 * static_cast<double>(before - after) / static_cast<double>(before);
  out << "\n  " << num_text::fixed(static_cast<double>(before) / 1e6, 1) << " MB -> "
      << num_text::fixed(static_cast<double>(after) / 1e6, 1) << " MB (" << num_text::fixed(saved, 0) << "% smaller)\n";
  // Rewriting messages frees pages inside the file, but the file shrinks through the vacuum. The
  // hint is held back when the rewrite saved nothing.
  if (args.flag("no_vacuum") && deduped.saved > 0) out << "  run without --no-vacuum to reclaim the freed pages\n";
  return 0;
}

int cmd_readiness(const argparse::Args& args, Context& context) {
  std::string db = args.text("db");
  const double cell_size = args.real("cell_size");
  // The finite test is needed for NaN, which compares false with everything and would pass the "<=
  // 0" test, and for infinity, which is above 0. The check comes before the recording is looked
  // for, so a bad cell size is reported first.
  if (!std::isfinite(cell_size) || cell_size <= 0.0) {
    throw CommandError("--cell-size must be a number of metres above 0, not " + num_text::general(cell_size));
  }
  require_recording(db);
  storage::Storage store(db, {}, context.clock);
  const readiness::Readiness assessed = readiness::assess_recording(store, "", cell_size);
  store.close();
  context.out << readiness::format_report(assessed) << "\n";
  return 0;
}

}  // namespace corvale::cli
