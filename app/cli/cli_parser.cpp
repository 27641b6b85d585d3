// The command-line surface: every command, option, default and help text.
#include "app/cli/cli.h"

#include "app/base/version.h"
#include "app/cli/cli_source.h"
#include "app/mapping/mapping_command.h"

namespace corvale::cli {
namespace {

using argparse::Command;
using argparse::Option;
using argparse::Type;

constexpr std::string_view DESCRIPTION =
    "Record Yarbo robot telemetry to SQLite and analyze it. The recorder only ever listens; manual control is a "
    "separate feature, off by default and behind a password.";

// Without a fallback the default stays unset, and handlers read such options with maybe_text to
// tell "not given" from a value. With one, as in --db, the handler can use text directly. An empty
// string passed as the fallback would still count as a default.
Option text(std::string flag, std::string help = "", std::optional<std::string> fallback = std::nullopt) {
  Option option{.flags = {std::move(flag)}, .type = Type::text, .help = std::move(help)};
  if (fallback) option.default_value = *fallback;
  return option;
}

// The integer counterpart of text, with the same rule for a missing fallback: --session has none
// and is read with maybe_integer, while --top has 10 and is read with integer.
Option integer(std::string flag, std::string help = "", std::optional<std::int64_t> fallback = std::nullopt) {
  Option option{.flags = {std::move(flag)}, .type = Type::integer, .help = std::move(help)};
  if (fallback) option.default_value = *fallback;
  return option;
}

// The fallback is an optional, so a default of 0.0 would still be set and not be mistaken for
// none.
Option real(std::string flag, std::string help = "", std::optional<double> fallback = std::nullopt) {
  Option option{.flags = {std::move(flag)}, .type = Type::real, .help = std::move(help)};
  if (fallback) option.default_value = *fallback;
  return option;
}

// A flag takes no value and gets no default here. Options that switch something off are named for
// it, so leaving out --no-vacuum means that compact does vacuum.
Option flag(std::string name, std::string help) {
  return Option{.flags = {std::move(name)}, .type = Type::flag, .help = std::move(help)};
}

// Takes the option by value and returns it changed, so it can be wrapped around one of the helpers
// above in the middle of a command's list.
Option required(Option option) {
  option.required = true;
  return option;
}

// Sets the name under which handlers read the value. Without it, they read --cell-size as
// cell_size; with it, --range is read as range_preset and --from as from_date. The metavar is
// overwritten too, so leaving that argument out empties one set earlier.
Option stored_as(Option option, std::string dest, std::string metavar = "") {
  option.dest = std::move(dest);
  option.metavar = std::move(metavar);
  return option;
}

// The help text and the real default come from the same constant, so they cannot drift apart.
// Commands that use this option see corvale.db unless --db is given.
Option db_option() { return text("--db", "default " + std::string(DEFAULT_DB), std::string(DEFAULT_DB)); }

// Copies the mapping code's preset names into strings that the option can own. The parser and the
// code that interprets the range thus share one list.
std::vector<std::string> range_choices() {
  std::vector<std::string> choices;
  for (std::string_view preset : mapping::daterange_presets()) choices.emplace_back(preset);
  return choices;
}

Command probe() {
  // The last pair of braces brings in the options from source_arguments. The record command uses
  // the same call, so both describe where telemetry comes from in the same way.
  return {"probe",
          "measure message rates without storing anything",
          "Listen briefly and report what the robot pushes and how often. Run it while the robot is mowing — the "
          "position rate is the number that decides whether a spatial RTK map is worth building.",
          {real("--seconds", "listen window", 60.0), text("--json", "also write the numbers to this file")},
          {source_arguments()}};
}

Command record() {
  // --duration has no default, so a run without it has no time limit set here.
  return {"record",
          "record telemetry to a database",
          "",
          {db_option(), real("--duration", "stop after N seconds"), text("--note", "label this session"),
           flag("--no-raw", "skip archiving original payloads (smaller file)")},
          {source_arguments()}};
}

Command simulate() {
  Option dead_zone = real("--dead-zone", "RTK dead zone center and radius in metres");
  // One flag takes three numbers in a row: "--dead-zone 10 5 3" is a center at x 10, y 5 with a
  // radius of 3 metres. The helper sets up a single value, so the count and the metavar are added
  // afterwards.
  dead_zone.nargs = 3;
  dead_zone.metavar = "X Y RADIUS";
  // --out has a default file name while --db has none, so a database is seeded only when one is
  // named.
  return {"simulate",
          "generate a fake session so you can try this without a robot",
          "",
          {text("--out", "", std::string("simulated-session.jsonl")),
           text("--db", "also seed this database with the result"), text("--serial"),
           real("--width", "yard width, metres", 40.0), real("--height", "yard height, metres", 25.0),
           real("--hz", "telemetry rate", 1.0), real("--speed", "m/s", 0.4), dead_zone,
           real("--start", "time of the first message, seconds since the epoch (default: the session ends now)")}};
}

Command stats() { return {"stats", "summarize a recording file", "", {db_option()}}; }

Command rtk() {
  // The defaults matter to cmd_rtk: it reads cell_size, min_samples and top as values that are
  // present. The session, serial, geojson and reference options have none, and it reads those as
  // optional.
  return {"rtk",
          "build the RTK coverage map",
          "",
          {db_option(), real("--cell-size", "grid size in metres", 2.0),
           integer("--min-samples", "ignore cells with fewer samples than this (default 3)", 3),
           integer("--top", "worst cells to list", 10), integer("--session", "limit to one session id"),
           text("--serial", "limit to one robot"), text("--geojson", "write the grid to this file"),
           real("--ref-lat", "GPS reference latitude"), real("--ref-lon", "GPS reference longitude")}};
}

Command map_command() {
  Option range = stored_as(text("--range", "today, yesterday, 7d, 30d, season (default: everything)"), "range_preset");
  // The accepted words come from the mapping code, but the help text above spells them out by hand
  // and has to be kept in step when a preset is added or removed.
  range.choices = range_choices();
  // The cell size and minimum sample count repeat the defaults of rtk. They are separate literals,
  // so changing them in one command would make the two draw different grids from the same
  // recording.
  return {"map",
          "build a self-contained HTML map of a recording",
          "Render the recording as one HTML file with no external assets — open it offline, or send it to someone.",
          {db_option(), text("--out", "", std::string("yarbo-map.html")), real("--cell-size", "", 2.0),
           integer("--min-samples", "", 3), integer("--session", "limit to one session id"),
           text("--serial", "limit to one robot"), text("--title", "", std::string("Corvale Central Command")),
           integer("--path-points", "thin the drawn path to about this many points (default 4000)", 4000), range,
           stored_as(text("--from", "only samples from this day onwards"), "from_date", "YYYY-MM-DD"),
           stored_as(text("--to", "only samples up to and including this day"), "to_date", "YYYY-MM-DD"),
           stored_as(text("--from-time", "start at this time of day on the first day"), "from_time", "HH:MM"),
           stored_as(text("--to-time", "stop at this time of day on the last day"), "to_time", "HH:MM")}};
}

Command serve() {
  // --db and --port have no default on purpose: their absence leaves the configured value in
  // force, and a default here would look like an override. That is why db_option is not used.
  // --cell-size has no default either, unlike in map and rtk.
  return {
      "serve",
      "serve the map over HTTP so other machines on the LAN can see it",
      "Serve the map on your network. The page is rebuilt from the database per request, so a live recording stays "
      "current without re-running anything. Recording never transmits; the drive controls are off unless switched on "
      "in settings.",
      {text("--db", "override the configured database path"), integer("--port", "override the configured port"),
       text("--bind", "HTTP bind address; 0.0.0.0 exposes it to the LAN (default), 127.0.0.1 keeps it on this machine",
            std::string("0.0.0.0")),
       text("--robot-host",
            "robot IP. Required for the start/stop recording controls; without it the page is read-only"),
       integer("--robot-port", "", 1883),
       flag("--record", "begin recording as soon as the service starts (use this in systemd)"),
       flag("--no-control", "serve read-only: no start/stop endpoints even with --robot-host"),
       flag("--no-raw", "do not archive original payloads"), text("--note", "label sessions started from the UI"),
       real("--min-interval", "minimum seconds between rebuilds from the database (default 10)", 10.0),
       real("--cell-size"), integer("--min-samples", "", 3), integer("--session"), text("--serial"),
       text("--title", "", std::string("Corvale Central Command")), integer("--path-points", "", 4000)}};
}

Command fetch_map() {
  // Host and serial are marked required, so a command line without them is malformed and ends with
  // status 2 before the handler runs.
  return {"fetch-map",
          "ask the robot for its full yard map and store it",
          "Fetch the complete yard map — every area, no-go zone, pathway and charging station. This is the only "
          "command that transmits: it sends a read-only get_map request. Motion and configuration commands are not "
          "implemented and cannot be sent by this tool.",
          {db_option(), required(text("--robot-host", "robot IP")), integer("--robot-port", "", 1883),
           required(text("--serial")), real("--timeout", "", 45.0)}};
}

Command reprocess() {
  return {"reprocess",
          "rebuild the mapped columns from archived raw payloads",
          "Re-derive every column from the original payloads. Run this after upgrading, when new fields have been "
          "mapped: old recordings gain the new columns without needing to be captured again.",
          {db_option()}};
}

Command service() {
  // Having no flags makes this a positional argument, as in "service restart", so its dest must be
  // given by hand. cmd_service passes the word on as it is, which makes the choices the one check
  // on it in this command.
  Option action{.flags = {},
                .dest = "action",
                .choices = {"start", "stop", "restart", "status"},
                .help = "what to do; 'status' also says how this machine starts it"};
  return {"service",
          "start, stop or restart Corvale itself",
          "Corvale normally starts on its own when the machine does, and everything else it can do it does from its "
          "own web page. This is for when it is NOT running, so that page is not there to ask: after a power cut, or "
          "if it stopped for a reason nobody saw.",
          {action}};
}

Command compact() {
  // Since --db has a default here, leaving it out means corvale.db in the working directory. The
  // data directory's recording is reached by giving an explicitly empty --db, which cmd_compact
  // looks for.
  return {"compact",
          "shrink the database by de-duplicating planned routes",
          "plan_feedback repeats the whole planned route every couple of seconds while only a progress counter "
          "changes. This stores each distinct route once. Nothing is lost — reads rebuild the original.",
          {db_option(), flag("--no-vacuum", "skip the rewrite that actually returns space to the filesystem")}};
}

Command reset_login() {
  // The list of options is left out, so the command takes none of its own; its handler does not
  // name its options parameter either.
  return {"reset-login", "clear the login on this machine, for a forgotten password",
          "Switches the login off and forgets the username, password and second factor. Run on the computer itself, "
          "which is the point: somebody with a shell here can already read the recordings, so this grants nothing "
          "new — it just means a lost password does not mean a lost install."};
}

Command readiness() {
  // The parser accepts any number for --cell-size. The rule that it must be finite and above 0 is
  // kept by cmd_readiness, which answers with status 1 rather than 2.
  return {"readiness",
          "report whether there is yet enough data to conclude anything",
          "Measures the three things a claim about a place needs: independent passes per cell, spread across times "
          "of day, and several plan areas. Sample count alone is not one of them.",
          {db_option(), real("--cell-size", "", 2.0)}};
}

Command discover() {
  // The parser does not rule out --host together with --subnet; cmd_discover settles it in favour
  // of --host. The --listen default of 6 applies to a scan, since identifying a single host raises
  // it to at least 8 seconds.
  return {"discover",
          "find the Yarbo on this network automatically",
          "Scans the local subnet for an MQTT broker, then confirms which one is a Yarbo by listening for its "
          "telemetry. Reports the IP and serial so neither has to be typed. The computer must be on the same network "
          "as the robot.",
          {text("--host",
                "skip the scan and identify the Yarbo at this robot (Core) address; the serial is read from it (for a "
                "server on a different subnet from the robot, where a scan cannot reach it)"),
           text("--subnet", "scan this network instead of guessing, e.g. 192.168.1.0/24"),
           real("--listen", "seconds to listen on each broker before giving up (default 6)", 6.0)}};
}

Command update() {
  // Read as no_restart by cmd_update, which inverts it for the source update.
  return {"update",
          "update to the newest version on this install's channel",
          "",
          {flag("--no-restart", "swap the new code in but do not restart the service")}};
}

Command apply_update() {
  // Takes no options: the handler gets the data directory and the channel from the configuration,
  // so the unit that starts it needs to pass nothing but the name.
  return {"apply-update",
          "install the newest signed package for this machine (root; started by corvale-update.service on a .deb "
          "install)"};
}

}  // namespace

// Builds a new parser on each call and hands it over by value, so callers share no state through
// it.
argparse::Parser build_parser() {
  argparse::Parser parser("corvale", std::string(DESCRIPTION));
  // The same VERSION that cmd_update compares with the newest release, so what --version prints is
  // what the update check uses.
  parser.set_version(std::string(VERSION));
  parser.add_global(Option{.flags = {"-v", "--verbose"}, .type = Type::flag, .help = "log at INFO level"});
  // It has no default, so a level that was not given can be told from one that was. The fields
  // must stay in the order Option declares them, or the designated initializers do not compile.
  parser.add_global(Option{.flags = {"--log-level"},
                           .choices = {"debug", "info", "warning", "error", "critical"},
                           .help = "log from this level up (debug, info, warning, error or critical); it overrides -v, "
                                   "and debug and info reach the log file too",
                           .metavar = "LEVEL"});
  // The order of this list is the order of the help. A new command must be added here for the
  // parser to know it, and needs a handler under the same name. The loop variable is a copy,
  // because the elements of a braced list are const and cannot be moved from.
  for (Command command :
       {probe(), record(), simulate(), stats(), rtk(), map_command(), serve(), fetch_map(), reprocess(), service(),
        compact(), reset_login(), readiness(), discover(), update(), apply_update()}) {
    // Moves the loop's own copy, which is not used again, so its option lists and texts are not
    // copied a second time.
    parser.add_command(std::move(command));
  }
  return parser;
}

}  // namespace corvale::cli
