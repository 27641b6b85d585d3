// The report, section by section; each section catches its own failures.
#include "app/host/diagnostics.h"

#include <cmath>
#include <fstream>
#include <sstream>

#include "app/base/clock.h"
#include "app/base/errors.h"
#include "app/base/num_text.h"
#include "app/base/unicode.h"
#include "app/host/box_cert.h"
#include "app/host/diagnostics_parts.h"
#include "app/host/runtime_info.h"
#include "app/host/serving.h"
#include "app/insight/health.h"

namespace corvale::diagnostics {

namespace {

namespace fs = std::filesystem;
using detail::padded;
using detail::right;
using detail::shown;
using Lines = std::vector<std::string>;

// Length of one degree of latitude, taken as constant; a degree of longitude is this times the
// cosine of the latitude.
constexpr double METRES_PER_DEGREE = 111320.0;

void section(Lines& lines, std::string_view title) {
  lines.emplace_back();
  lines.emplace_back(title);
  // Underlines by unicode::length and not by bytes, because the log section's title holds a dash
  // that takes three bytes in UTF-8.
  lines.emplace_back(unicode::length(title), '-');
}

std::string megabytes(std::int64_t bytes, int decimals) {
  // Decimal megabytes of a million bytes, so 1500000 bytes with one decimal read as 1.5.
  return num_text::fixed(static_cast<double>(bytes) / 1'000'000.0, decimals);
}

std::string local_time(double epoch, const char* layout) { return local_time_text(epoch, layout); }

// ---- 1. header ----

void header(const Inputs& in, Lines& lines) {
  lines.emplace_back("Corvale diagnostics");
  // 19 is the length of the title above; change both together.
  lines.emplace_back(19, '=');
  lines.push_back("Generated  " + local_time(in.now, "%Y-%m-%d %H:%M:%S %Z"));
  lines.push_back("Version    " + in.version);
  lines.push_back(std::string("Running    ") + (runtime_info::packaged() ? "packaged executable" : "from source"));
  lines.push_back("Platform   " + runtime_info::platform_line());
  lines.push_back("Runtime    " + runtime_info::runtime_full());
}

// ---- 2. settings ----

void settings_section(const config::Settings& s, Lines& lines) {
  section(lines, "Settings");
  lines.push_back("UI port            " + std::to_string(s.port) + " (bound to " + s.bind + ")");
  lines.push_back("Units              " + s.units);
  lines.push_back("Grid size          " + num_text::real_to_text(s.cell_size) + " m");
  lines.push_back("Auto start         " + shown(s.auto_start));
  lines.push_back("Keep raw messages  " + shown(s.keep_raw));
  lines.push_back("Periodic snapshots " + shown(s.snapshots));
  lines.push_back("Raw retention      " +
                  (s.raw_retention_days == 0 ? std::string("keep everything") : std::to_string(s.raw_retention_days)));
  lines.push_back("Update checks      " + shown(s.check_for_updates));
  try {
    // Both values are worked out before either line is added, so a failure leaves the one
    // explanatory line and no half pair.
    const std::string channel = serving::effective_channel(s);
    const std::string manifest = serving::effective_manifest_url(s);
    lines.push_back("Update channel     " + channel);
    lines.push_back("Looks for updates  " + manifest);
  } catch (const std::exception& e) {
    lines.push_back("Update channel     (could not be read: " + std::string(e.what()) + ")");
  }
  lines.push_back("Trusted HTTPS      " + shown(s.trusted_https));
  lines.push_back("Robots configured  " + std::to_string(s.robots.size()));
  for (const config::Robot& robot : s.robots) {
    lines.push_back("  - " + robot.host + "  serial " + redact_serial(robot.serial) + "  " +
                    (robot.enabled ? "enabled" : "disabled"));
  }
}

// ---- 3. this computer ----

std::string command_line() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  // The arguments are separated by null bytes and the last one ends in one too. Trailing nulls are
  // dropped first, then the inner ones become spaces, so "corvale\0run\0" is shown as "corvale
  // run".
  std::string text = bytes.str();
  if (!in.good() && text.empty()) return "(could not be read)";
  while (!text.empty() && text.back() == '\0') text.pop_back();
  for (char& c : text) c = c == '\0' ? ' ' : c;
  return text.empty() ? "(could not be read)" : text;
}

// Joins the record as key=value pairs with commas, so a field added to box_cert::status appears in
// the report without a change here.
std::string status_line(const Json& record) {
  std::string out;
  for (const auto& [key, value] : record.items()) out += (out.empty() ? "" : ", ") + key + "=" + shown(value);
  return out;
}

void computer_section(const Inputs& in, Lines& lines) {
  section(lines, "This computer");
  lines.push_back("Started as        " + command_line());
  if (in.started_at) {
    // Seconds to minutes: 5400 seconds after the start this reads 90.0 min.
    lines.push_back("Running for       " + num_text::fixed((in.now - *in.started_at) / 60.0, 1) + " min (since " +
                    local_time(*in.started_at, "%Y-%m-%d %H:%M:%S") + ")");
  } else {
    lines.push_back("Running for       (not known)");
  }
  std::string addresses;
  for (const auto& address : in.lan_addresses) addresses += (addresses.empty() ? "" : ", ") + address;
  lines.push_back("This box's addresses " + (addresses.empty() ? std::string("(none found)") : addresses));
  // One try covers the name, the certificate and the failures: lines added before an exception
  // stay, and the message follows them.
  try {
    const std::string install_id = in.settings ? in.settings->install_id : "";
    if (!install_id.empty()) lines.push_back("Secure name       " + box_cert::box_fqdn(install_id));
    if (in.config_dir) {
      lines.push_back("Certificate       " + status_line(box_cert::status(*in.config_dir, install_id, in.now)));
    }
    // These reasons live in the memory of this process, so "none" after a restart means only that
    // nothing has failed since.
    for (const char* job : {"cert", "ip"}) {
      lines.push_back("Last " + std::string(job) + " failure   " + box_cert::last_failure(job).value_or("none"));
    }
  } catch (const std::exception& e) {
    lines.push_back("Secure name       (could not be read: " + std::string(e.what()) + ")");
  }
}

// ---- 4. recorders ----

bool serial_like(const std::string& label) {
  // Guesses from shape alone: a label of 13 or more characters made only of letters, digits and
  // underscores counts as a serial. One with a space or a hyphen is shown in full, while a long
  // single word is redacted too.
  if (label.size() <= 12) return false;
  for (char c : label) {
    // isalnum is undefined for negative values, which a plain char can hold for bytes outside
    // ASCII; hence the cast.
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_') return false;
  }
  return true;
}

// Only null gives the fallback; false, 0 and empty text are real values and are shown.
std::string text_or(const Json& value, std::string fallback) {
  if (value.is_null()) return fallback;
  return shown(value);
}

void recorders_section(const Json& statuses, Lines& lines) {
  section(lines, "Recorders");
  // The heading stays in the report even when the statuses are not a list.
  if (!statuses.is_array()) return;
  for (const Json& status : statuses) {
    if (!status.is_object()) continue;
    std::string label = text_or(status.value("label", Json(nullptr)), "?");
    if (serial_like(label)) label = redact_serial(label);
    // Anything but a number is passed to age as absent, so a recorder that has heard nothing yet
    // still gets its line.
    const Json heard = status.value("secondsSinceMessage", Json(nullptr));
    lines.push_back(label + ": " + text_or(status.value("state", Json(nullptr)), "?") +
                    ", connected=" + shown(status.value("connected", Json(nullptr))) +
                    ", session=" + shown(status.value("sessionId", Json(nullptr))) +
                    ", messages=" + shown(status.value("messages", Json(nullptr))) + ", last heard " +
                    age(heard.is_number() ? std::optional(heard.get<double>()) : std::nullopt) +
                    ", idle samples skipped " + shown(status.value("skippedIdle", Json(0))));
    const Json error = status.value("error", Json(nullptr));
    if (!error.is_null()) lines.push_back("  last error: " + shown(error));
  }
}

// ---- 5. recorded data ----

void data_section(const Inputs& in, Lines& lines) {
  section(lines, "Recorded data");
  try {
    // build calls this section, like the two after it, only when a store is present, so the
    // pointer is not checked again.
    storage::RecordStore& store = *in.storage;
    const storage::Usage usage = store.usage();
    lines.push_back("Database      " + megabytes(usage.file_bytes, 1) + " MB");
    // The log and free-space figures are extras: if they cannot be had, their line is left out and
    // the counts below still appear.
    try {
      const storage::Files files = store.files();
      const storage::Room room = store.room_for_compact();
      lines.push_back("  of which write-ahead log " + megabytes(files.wal, 1) + " MB; free next to it " +
                      megabytes(room.free, 0) + " MB (a compact needs about " + megabytes(room.needed, 0) + " MB)");
    } catch (const std::exception&) {
    }
    lines.push_back("Samples       " + num_text::grouped(usage.samples));
    lines.push_back("Sessions      " + num_text::grouped(usage.sessions));
    // Both ends are needed for a span, and an empty database has neither. A difference of 7200
    // seconds reads 2.0 hours.
    if (usage.first_ts && usage.last_ts) {
      lines.push_back("Span          " + num_text::fixed((*usage.last_ts - *usage.first_ts) / 3600.0, 1) +
                      " hours, last message " + age(in.now - *usage.last_ts));
    }
    for (const auto& row : store.query("SELECT kind, COUNT(*) AS n FROM samples GROUP BY kind ORDER BY n DESC")) {
      // Pads the kind to 24 and the count to 10 so the numbers line up, also with the position
      // line below, which uses the same widths.
      lines.push_back("  " + padded(row["kind"].text().value_or("None"), 24) +
                      right(num_text::grouped(row["n"].integer_or(0)), 10));
    }
    const auto positioned = store.query("SELECT COUNT(*) AS n FROM samples WHERE latitude IS NOT NULL");
    lines.push_back("  " + padded("with a position", 24) +
                    right(num_text::grouped(positioned.empty() ? 0 : positioned[0]["n"].integer_or(0)), 10));
    std::string seen;
    for (const auto& serial : store.serials()) seen += (seen.empty() ? "" : ", ") + redact_serial(serial);
    lines.push_back("Machines seen " + (seen.empty() ? std::string("none") : seen));
  } catch (const std::exception& e) {
    // What was added before the failure is kept, so the report shows how far the reading got.
    lines.push_back("could not read the database: " + error_kind(e) + ": " + e.what());
  }
}

// ---- 6. robot ----

bool redacted_entry(const std::string& label, const Json& entry) {
  // Goes by the label without regard to case, and by the field base_name, whose label need not
  // mention a serial.
  return unicode::fold_case(label).find("serial") != std::string::npos || entry.value("field", "") == "base_name";
}

void robot_section(const Inputs& in, Lines& lines) {
  section(lines, "Robot");
  try {
    const health::Health summary = health::build_newest(*in.storage, HEALTH_ROWS, in.now);
    // Faults count as well as inventory, so a robot that has reported only a fault is not
    // described as having no data.
    if (summary.inventory.empty() && summary.faults.empty()) {
      lines.emplace_back("nothing recorded yet \u2014 no snapshot has arrived");
    } else {
      for (const auto& [label, entry] : summary.inventory.items()) {
        const Json value = entry.value("value", Json(nullptr));
        lines.push_back(padded(label, 22) +
                        (redacted_entry(label, entry) ? redact_serial(shown(value)) : shown(value)));
      }
      std::string faults;
      // Readings from both groups go into one list, and only those whose ok is false; the label
      // tells them apart.
      for (const auto* group : {&summary.faults, &summary.links}) {
        for (const health::Reading& reading : *group) {
          if (reading.ok == false) faults += (faults.empty() ? "" : ", ") + reading.label + "=" + shown(reading.value);
        }
      }
      lines.push_back("Faults                " + (faults.empty() ? std::string("none") : faults));
      for (const auto& [label, entry] : summary.corrections.items()) {
        lines.push_back(padded(label, 22) + shown(entry.value("value", Json(nullptr))));
      }
      lines.push_back("Last snapshot         " + age(summary.snapshot_age_s));
    }
  } catch (const std::exception& e) {
    lines.push_back("could not summarize: " + error_kind(e) + ": " + e.what());
  }
  // Added after a failure too. section puts in a blank line of its own, so two precede the next
  // heading.
  lines.emplace_back();
}

// ---- 7. position data ----

struct Extent {
  // Number of positions the extent was taken from; extent_of never returns one with zero.
  std::int64_t count = 0;
  // Width and height in metres of the box around the positions, never the coordinates themselves.
  double east = 0;
  double north = 0;
};

// Measures the box around the positions that meet `where`, which is pasted into the SQL as it
// stands and so must be a fixed condition written in the code, as both callers pass.
std::optional<Extent> extent_of(storage::RecordStore& store, const std::string& where) {
  const auto rows = store.query(
      "SELECT COUNT(*) AS n, MIN(latitude) AS lat0, MAX(latitude) AS lat1, MIN(longitude) AS lon0, "
      "MAX(longitude) AS lon1 FROM samples WHERE latitude IS NOT NULL AND longitude IS NOT NULL AND " +
      where);
  // An aggregate query answers one row even when nothing matches, with null bounds, so the count
  // decides and not the number of rows.
  if (rows.empty() || rows[0]["n"].integer_or(0) == 0) return std::nullopt;
  const auto& row = rows[0];
  const double lat0 = row["lat0"].real_or(0), lat1 = row["lat1"].real_or(0);
  const double lon0 = row["lon0"].real_or(0), lon1 = row["lon1"].real_or(0);
  constexpr double RADIANS = 3.14159265358979323846 / 180.0;
  // East to west shrinks with the cosine of the latitude, taken at the southern edge. At latitude
  // 60 a span of 0.01 degrees is about 557 m east and 1113 m north.
  return Extent{row["n"].integer_or(0), (lon1 - lon0) * METRES_PER_DEGREE * std::cos(lat0 * RADIANS),
                (lat1 - lat0) * METRES_PER_DEGREE};
}

std::string extent_text(const Extent& e) {
  return num_text::grouped(e.count) + " positions, " + num_text::fixed(e.east, 0) + " m x " +
         num_text::fixed(e.north, 0) + " m";
}

void fix_quality_lines(storage::RecordStore& store, Lines& lines) {
  const auto rows = store.query(
      "SELECT gga_quality AS q, COUNT(*) AS n FROM samples WHERE latitude IS NOT NULL GROUP BY gga_quality "
      "ORDER BY n DESC");
  // The percentages are shares of all samples with a latitude, including those without a recorded
  // quality.
  std::int64_t total = 0;
  for (const auto& row : rows) total += row["n"].integer_or(0);
  // With no positions the heading is left out too, and the division below never meets zero.
  if (total == 0) return;
  lines.emplace_back("Fix quality           (4 = RTK fixed, 5 = float, 2 = DGPS, 1 = standalone)");
  for (const auto& row : rows) {
    const sqlite::Value& q = row["q"];
    // Null forms a group of its own in SQL and gets words in place of a number. A quality stored
    // as an integer is shown as one, anything else as a real.
    const std::string label = q.is_null()
                                  ? std::string("none recorded")
                                  : "quality " + shown(q.is_integer() ? Json(*q.integer()) : Json(q.real_or(0)));
    const std::int64_t n = row["n"].integer_or(0);
    // For 3 of 8 samples the share is 100 * 3 / 8 = 37.5.
    lines.push_back("  " + padded(label, 22) + right(num_text::grouped(n), 10) + "   " +
                    right(num_text::fixed(100.0 * static_cast<double>(n) / static_cast<double>(total), 1), 5) + "%");
  }
}

// Describes the positions by count, quality and size in metres, so the report can show a mismatch
// between map and photo without saying where the place is.
void position_section(const Inputs& in, Lines& lines) {
  section(lines, "Position data");
  lines.push_back("Coordinates           " + std::string(REDACTED));
  try {
    storage::RecordStore& store = *in.storage;
    fix_quality_lines(store, lines);
    // The two extents use different conditions: the map takes positions with an RTK status, the
    // photo's frame those of quality 4. A gap between them is what the cover figure below
    // measures.
    const auto drawn = extent_of(store, "rtk_status IS NOT NULL");
    const auto framed = extent_of(store, "gga_quality = 4");
    if (drawn) lines.push_back("Map draws from        " + extent_text(*drawn));
    if (framed) lines.push_back("Aerial framed from    " + extent_text(*framed));
    if (drawn && framed) {
      // The worse of the two directions decides. With 200 m x 100 m drawn and 150 m x 90 m framed
      // the ratios are 0.75 and 0.9, so the line says 75% and carries the warning. A direction of
      // 1 m or less is skipped, since dividing by almost nothing would give a meaningless ratio;
      // if both are, there is no line.
      std::optional<double> smallest;
      if (drawn->east > 1) smallest = framed->east / drawn->east;
      if (drawn->north > 1) {
        const double ratio = framed->north / drawn->north;
        smallest = smallest ? std::min(*smallest, ratio) : ratio;
      }
      if (smallest) {
        const double cover = *smallest * 100.0;
        // The note goes by the unrounded figure, so 80.4 prints as 80% without it.
        lines.push_back("Imagery covers        " + num_text::fixed(cover, 0) + "% of the mapped extent" +
                        (cover <= 80 ? "   <- the map will not line up" : ""));
      }
    }
  } catch (const std::exception& e) {
    lines.push_back("could not summarize positions: " + error_kind(e) + ": " + e.what());
  }
}

// ---- 8 to 10. aerial photo, last update, log ----

void log_sections(const Inputs& in, Lines& lines) {
  if (in.aerial) {
    section(lines, "Aerial photo");
    for (auto& line : aerial_lines(*in.aerial)) lines.push_back(std::move(line));
  }
  // Without a log file the update log cannot be placed either, so both sections are dropped.
  if (!in.log_file) return;
  // The update log is looked for in the same folder as the program's own log.
  const fs::path update_log = in.log_file->parent_path() / "update.log";
  std::error_code error;
  // A missing file means no heading at all, while an existing but empty one is reported as empty.
  if (fs::exists(update_log, error)) {
    section(lines, "Last update attempt");
    const auto update = tail(update_log, UPDATE_LOG_LINES);
    if (update.empty()) lines.emplace_back("(empty)");
    for (const auto& line : update) lines.push_back(line);
  }
  section(lines, "Log \u2014 last " + std::to_string(in.log_lines) + " lines");
  const auto log = tail(*in.log_file, in.log_lines);
  if (log.empty()) lines.emplace_back("(the log is empty)");
  for (const auto& line : log) lines.push_back(line);
}

// Collects the serials scrub must look for, from the settings and from the recorded data, because
// a robot since removed from the settings can still appear in old log lines. The same serial may
// be listed twice.
std::vector<std::string> known_serials(const Inputs& in) {
  std::vector<std::string> known;
  if (in.settings) {
    for (const auto& robot : in.settings->robots) known.push_back(robot.serial);
  }
  if (in.storage) {
    try {
      for (const auto& serial : in.storage->serials()) known.push_back(serial);
    } catch (const std::exception&) {
    }
  }
  return known;
}

}  // namespace

// Adds the sections in their fixed order to one list of lines, joins them and cleans the result
// once at the end. A section whose input is absent is left out, except for the settings, which
// fall back to defaults.
std::string build(const Inputs& in) {
  // Without settings the section shows these default values, while computer_section still sees
  // that none were given and prints no secure name.
  static const config::Settings defaults;
  const config::Settings& settings = in.settings ? *in.settings : defaults;
  Lines lines;
  header(in, lines);
  settings_section(settings, lines);
  computer_section(in, lines);
  if (in.statuses) recorders_section(*in.statuses, lines);
  if (in.storage) {
    data_section(in, lines);
    robot_section(in, lines);
    position_section(in, lines);
  }
  log_sections(in, lines);
  lines.emplace_back();
  lines.emplace_back(NOTE);
  std::string text;
  // The break goes before each line but the first, so the text does not end in one.
  for (std::size_t i = 0; i < lines.size(); ++i) text += (i ? "\n" : "") + lines[i];
  // Runs last and over the whole text, because log lines, error messages and the command line can
  // hold a serial that no section redacted itself.
  return scrub(std::move(text), known_serials(in));
}

}  // namespace corvale::diagnostics
