// probe, record and simulate: the commands that listen to a source or make one up.
#include <fmt/format.h>

#include "app/base/atomic_file.h"
#include "app/base/json_text.h"
#include "app/base/num_text.h"
#include "app/cli/cli_commands.h"
#include "app/cli/cli_source.h"
#include "app/recording/probe.h"
#include "app/recording/recorder.h"
#include "app/recording/simulate.h"
#include "app/store/storage.h"
#include "app/transport/replay.h"

namespace corvale::cli {
namespace {

// Stored as the note of the session that seed() records, so fabricated data stays recognisable
// inside the database and not only on the console.
constexpr std::string_view SIMULATED_NOTE = "SIMULATED DATA — not a real recording";

// Builds the object that cmd_probe writes for --json. JSON keys must be text, so the RTK status
// number is converted: a status 4 counted 120 times becomes "4": 120.
Json probe_numbers(const probe::ProbeResult& result) {
  Json rtk_counts = Json::object();
  for (const probe::RtkCount& count : result.rtk_counts) rtk_counts[std::to_string(count.status)] = count.count;
  Json rates = Json::object();
  for (const probe::TopicStats& topic : result.topics) {
    // An absent median is written as null instead of being left out, so each kind carries the same
    // two keys.
    std::optional<double> median = topic.median_interval();
    rates[topic.kind] = {{"count", topic.count}, {"median_interval", median ? Json(*median) : Json(nullptr)}};
  }
  return {{"duration", result.duration},
          {"total", result.total},
          {"position_samples", result.position_samples},
          {"position_rate_hz", result.position_rate_hz()},
          {"path_length_m", result.path_length_m},
          {"rtk_counts", rtk_counts},
          {"rates", rates}};
}

void print_session(std::ostream& out, const recorder::RecorderResult& result, const std::string& db,
                   storage::Storage& store) {
  out << "\nSession " << result.session_id << " finished\n";
  out << "  messages   " << result.total << "\n";
  for (const auto& [kind, count] : result.by_kind) out << fmt::format("    {:<14} {}\n", kind, count);
  out << "  duration   " << num_text::fixed(result.duration(), 1) << "s\n";
  // A session with no duration has no meaningful rate, so the line is dropped rather than printed
  // with a misleading number.
  if (result.duration() > 0) out << "  rate       " << num_text::fixed(result.rate(), 2) << " msg/s\n";
  // The file's size alone: counting a large recording's rows would hold the stop for seconds.
  store.flush();
  double megabytes = static_cast<double>(store.files().db) / BYTES_PER_MIB;
  out << "  file       " << db << " (" << num_text::fixed(megabytes, 1) << " MB total)\n";
}

// Without --start the session ends as it is written, so a service started on it right
// after keeps it: the generator's fixed start lies further back than any retention window.
simulate::SimConfig sim_config(const argparse::Args& args, Clock& clock) {
  simulate::SimConfig config;
  // Without --serial the generator's own default serial stays in place.
  config.serial = args.maybe_text("serial").value_or(config.serial);
  config.width = args.real("width");
  config.height = args.real("height");
  config.hz = args.real("hz");
  config.speed = args.real("speed");
  // An explicit start is taken as given and skips ending_at, so the session ends wherever its
  // simulated length puts it, in the past or in the future.
  if (std::optional<double> start = args.maybe_real("start")) {
    config.start_ts = *start;
    return config;
  }
  return simulate::ending_at(config, clock.wall());
}

void print_capture(std::ostream& out, const simulate::SimSummary& summary) {
  out << "Wrote a synthetic session (fabricated data, not a real robot)\n";
  out << "  file        " << summary.path.string() << "\n";
  out << "  samples     " << summary.samples << "\n";
  // The summary holds seconds: 5400 is printed as 90.0 minutes.
  out << "  simulated   " << num_text::fixed(summary.duration_s / 60.0, 1) << " minutes\n";
  out << "  degraded    " << summary.degraded_samples << " samples inside the dead zone\n";
  for (const simulate::DeadZone& zone : summary.dead_zones) {
    out << "  dead zone   centred (" << num_text::general(zone.x) << ", " << num_text::general(zone.y) << ") radius "
        << num_text::general(zone.radius) << " m\n";
  }
}

// Records the capture into `db` at full speed, as `record --replay` would.
void seed(std::ostream& out, const std::string& db, const simulate::SimSummary& summary, Clock& clock) {
  // Raw messages are kept here, which matches what cmd_record does unless --no-raw is given.
  storage::Storage store(db, {.keep_raw = true}, clock);
  // Speed 0.0 means no waiting between messages. The serial comes from the summary, so the
  // recorder is set to the same robot that the generator wrote into the capture.
  recorder::Recorder recorder(std::make_shared<transport::ReplayTransport>(summary.path, 0.0, clock), store,
                              {.serial = summary.serial, .note = std::string(SIMULATED_NOTE)}, clock);
  recorder::RecorderResult result = recorder.run();
  // Closed before the hint below invites the user to open the same database with another command.
  store.close();
  out << "\nSeeded " << db << " with " << result.total << " messages (session " << result.session_id << ")\n";
  out << "Try:  corvale rtk --db " << db << "\n";
}

}  // namespace

// The exit status tells a script whether the source spoke at all: 0 when at least one message
// arrived, 1 when none did, even if the JSON file was written. A missing source throws in
// build_transport before anything is printed.
int cmd_probe(const argparse::Args& args, Context& context) {
  std::shared_ptr<transport::Transport> transport = build_transport(args, context);
  double seconds = args.real("seconds");
  // Only a live source needs the advice about waiting. It is flushed because run_probe then blocks
  // for the listening time, and buffered text would appear too late to help.
  if (!args.has("replay")) {
    context.out << "Listening for " << num_text::fixed(seconds, 0) << "s… (Ctrl-C to stop early)\n"
                << "For a meaningful position rate, run this while the robot is mowing.\n\n"
                << std::flush;
  }
  probe::ProbeResult result = probe::run_probe(*transport, seconds, context.clock);
  context.out << probe::format_report(result) << "\n";
  // The report is already printed at this point, so a failure to write the file does not cost the
  // user the results.
  if (std::optional<std::string> file = args.maybe_text("json")) {
    atomic_file::write(*file, json_text::write(probe_numbers(result), {.indent = 2}));
    context.out << "\nWrote " << *file << "\n";
  }
  return result.total > 0 ? 0 : 1;
}

// The transport is built before the database is opened, so a command line without a usable source
// stops without touching the file. The same order must hold if more checks are added to
// build_transport.
int cmd_record(const argparse::Args& args, Context& context) {
  std::shared_ptr<transport::Transport> transport = build_transport(args, context);
  std::optional<std::string> replay = args.maybe_text("replay");
  std::optional<std::string> note = args.maybe_text("note");
  // An explicit --note wins. Otherwise a replayed session names its capture, so --replay mow.log
  // gives the note "replayed from mow.log".
  if (replay && !note) note = "replayed from " + *replay;
  std::string db = args.text("db");
  // The option is negative and the setting positive, hence the inversion: raw messages are kept
  // unless --no-raw is given.
  storage::Storage store(db, {.keep_raw = !args.flag("no_raw")}, context.clock);
  recorder::Recorder recorder(transport, store, {.serial = args.maybe_text("serial"), .note = note}, context.clock);
  if (!replay) context.out << "Recording to " << db << " — Ctrl-C to stop cleanly.\n" << std::flush;
  // Without --duration the recorder receives an absent limit, not a limit of zero.
  recorder::RecorderResult result = recorder.run(args.maybe_real("duration"));
  // Must come before close(), because print_session flushes the store and asks it for its file
  // sizes.
  print_session(context.out, result, db, store);
  store.close();
  return 0;
}

// Writes the capture file first and, with --db, then replays that file into a database. The seeded
// session so passes through the recorder like any other replay, and the capture remains as a
// separate result.
int cmd_simulate(const argparse::Args& args, Context& context) {
  std::vector<simulate::DeadZone> zones = simulate::DEFAULT_DEAD_ZONES;
  // One given zone replaces the whole default list instead of adding to it: --dead-zone 4 2 1.5
  // leaves exactly one zone. With fewer than three numbers, at() throws instead of reading past
  // the end.
  if (std::optional<std::vector<double>> given = args.maybe_reals("dead_zone")) {
    zones = {simulate::DeadZone{given->at(0), given->at(1), given->at(2)}};
  }
  simulate::SimSummary summary = simulate::generate(args.text("out"), sim_config(args, context.clock), zones);
  print_capture(context.out, summary);
  if (std::optional<std::string> db = args.maybe_text("db")) seed(context.out, *db, summary, context.clock);
  return 0;
}

}  // namespace corvale::cli
