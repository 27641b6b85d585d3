// The recording and analysis commands run as the command line runs them, with golden
// outputs (TZ=UTC, the fake clock at CLI_CLOCK_START).
#include <fstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/base/json_text.h"
#include "app/cli/cli_source.h"
#include "app/store/sqlite.h"
#include "app/store/storage.h"
#include "tests/app/cli/cli_fixture.h"
#include "tests/fakes/chatter.h"
#include "tests/fakes/fake_robot.h"
#include "tests/fakes/fake_robot_cloud.h"
#include "tests/fakes/mosquitto_broker.h"
#include "tests/vandrel/cloud_parts.h"

namespace corvale::cli {
namespace {

// The lines of the simulated capture: 5040 status lines and 168 heartbeats.
constexpr std::int64_t CAPTURE_LINES = 5208;
// The simulator's fixed start (2025-07-31 22:13:20 UTC), which the golden outputs show.
constexpr std::string_view FIXED_START = "1754000000";

// Each search resumes just past the text put in, so a replacement that contains `from` is not
// replaced again: with "a" to "aa", "ba" becomes "baa" and the loop ends. `from` must not be
// empty, because an empty pattern matches at every position and the loop would never finish.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

// The bytes come back exactly as written. A file that cannot be opened gives an empty string
// rather than an error, so a missing output shows up as a failed comparison or parse in the
// caller.
std::string read_file(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(file), {});
}

// Opens its own connection for one query and closes it on return, so it reads what the command
// left on disk. With create off, asking about a recording cannot be what makes it. A result that
// is no integer becomes -1, which no real COUNT can equal.
std::int64_t count(const std::string& db, const std::string& sql) {
  sqlite::Connection connection(db, sqlite::OpenOptions{.create = false});
  return connection.scalar(sql).integer_or(-1);
}

// GoogleTest builds a new fixture for each test, so every test starts with its own empty folder
// and a clock at CLI_CLOCK_START. Files made by one test are never seen by another.
class Commands : public testing::CliTest {
 protected:
  // Output with the test folder written as {dir}, so it can be compared with a golden text.
  testing::CliRun run_here(const std::vector<std::string>& arguments) {
    testing::CliRun result = run(arguments);
    // The folder's path differs between runs, so golden texts can only hold a placeholder. The
    // exit status is passed on untouched. Tests that compare against path() directly use plain
    // run() instead.
    result.out = replaced(result.out, dir_.path().string(), "{dir}");
    result.err = replaced(result.err, dir_.path().string(), "{dir}");
    return result;
  }

  // Seeds sim.db through the real simulate command and returns its path. The start is fixed so
  // that sample times, and the reports that print or group by them, come out the same whatever the
  // clock says.
  std::string simulated_db() {
    testing::CliRun seeded =
        run({"simulate", "--start", std::string(FIXED_START), "--out", path("capture.jsonl"), "--db", path("sim.db")});
    // EXPECT rather than ASSERT, since GoogleTest's ASSERT macros return without a value and only
    // compile in void functions. After a failed seeding the caller therefore still runs on with
    // the path.
    EXPECT_EQ(seeded.status, 0) << seeded.err;
    return path("sim.db");
  }
};

TEST_F(Commands, SimulateSeedsARecording) {
  testing::CliRun result = run_here({"simulate", "--out", path("capture.jsonl"), "--db", path("sim.db")});
  ASSERT_EQ(result.status, 0) << result.err;
  // The counts hang together: 5040 status samples one second apart span 5039 s, which rounds to
  // 84.0 minutes, and the 168 heartbeats bring the seeded messages to 5208. A change to the
  // simulator's length moves all of these numbers.
  EXPECT_EQ(result.out,
            "Wrote a synthetic session (fabricated data, not a real robot)\n"
            "  file        {dir}/capture.jsonl\n"
            "  samples     5040\n"
            "  simulated   84.0 minutes\n"
            "  degraded    476 samples inside the dead zone\n"
            "  dead zone   centred (30, 18) radius 7 m\n"
            "\n"
            "Seeded {dir}/sim.db with 5208 messages (session 1)\n"
            "Try:  corvale rtk --db {dir}/sim.db\n");
  // All three conditions must hold in one row: the note marks the data as fabricated, the serial
  // is the simulator's default, and a set ended_at shows that the session was closed and not left
  // as if still recording.
  EXPECT_EQ(count(path("sim.db"),
                  "SELECT COUNT(*) FROM sessions WHERE note = 'SIMULATED DATA — not a real recording' "
                  "AND serial = 'SIMULATED0001' AND ended_at IS NOT NULL"),
            1);
}

// Without --start the session ends as it is seeded, so a service started on the recording
// right after keeps it; --start gives the fixed times again.
TEST_F(Commands, SimulateEndsTheSessionNowUnlessGivenAStart) {
  struct Case {
    std::vector<std::string> start;
    // The expected oldest and newest sample times, in Unix seconds.
    double first, last;
  };
  const double fixed = std::stod(std::string(FIXED_START));
  // There are 5040 samples at one-second steps, so first and last lie 5039 s apart, not 5040.
  // Without --start the last sample falls on the clock, 1772366400, and the first on 1772361361;
  // with it the first is 1754000000 and the last 1754005039.
  for (const Case& c : {Case{{}, testing::CLI_CLOCK_START - 5039, testing::CLI_CLOCK_START},
                        Case{{"--start", std::string(FIXED_START)}, fixed, fixed + 5039}}) {
    std::vector<std::string> arguments = {"simulate", "--out", path("c.jsonl"), "--db", path("now.db")};
    arguments.insert(arguments.end(), c.start.begin(), c.start.end());
    // Both cases write to the same file name. Starting from no file keeps samples of the first
    // case out of the MIN and MAX of the second; on the first round there is nothing to remove,
    // which is no error.
    std::filesystem::remove(path("now.db"));
    ASSERT_EQ(run(arguments).status, 0);
    sqlite::Connection connection(path("now.db"), sqlite::OpenOptions{.create = false});
    // The number added to a failure message tells the cases apart: 0 for no extra arguments, 2 for
    // the case with --start.
    EXPECT_DOUBLE_EQ(connection.scalar("SELECT MIN(ts) FROM samples").real_or(0), c.first) << c.start.size();
    EXPECT_DOUBLE_EQ(connection.scalar("SELECT MAX(ts) FROM samples").real_or(0), c.last) << c.start.size();
  }
}

TEST_F(Commands, SimulateWithAGivenDeadZoneAndSerial) {
  // --dead-zone takes three values in the order x, y, radius, so 2.5, 1 and 1.5 must come back as
  // centre (2.5, 1) and radius 1.5 m.
  testing::CliRun result = run_here({"simulate", "--out", path("c.jsonl"), "--serial", "SN9", "--width", "10",
                                     "--height", "5", "--dead-zone", "2.5", "1", "1.5"});
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_NE(result.out.find("  dead zone   centred (2.5, 1) radius 1.5 m\n"), std::string::npos) << result.out;
  // No --db was given, so only the capture file is written and the seeding lines must be absent.
  EXPECT_EQ(result.out.find("Seeded"), std::string::npos);
  // The serial has to reach the topics inside the capture, because that is where it stands in the
  // robot's messages, not just the printed summary.
  EXPECT_NE(read_file(path("c.jsonl")).find("snowbot/SN9/"), std::string::npos);
}

TEST_F(Commands, StatsOfASimulatedRecording) {
  std::string db = simulated_db();
  testing::CliRun result = run_here({"stats", "--db", db});
  ASSERT_EQ(result.status, 0) << result.err;
  // Two time sources meet here. First, Last and Span come from the samples: 22:13:20 plus 5039 s
  // is 23:37:19, or 1.4 hours. The session row shows the fake clock at seeding, 12:00 on
  // 2026-03-01, and 0s because that clock does not advance between start and end.
  EXPECT_EQ(result.out,
            "File        {dir}/sim.db (6.6 MB)\n"
            "Samples     5208\n"
            "Sessions    1\n"
            "Serials     SIMULATED0001\n"
            "First       2025-07-31 22:13:20\n"
            "Last        2025-07-31 23:37:19\n"
            "Span        1.4 hours\n"
            "\n"
            "Recent sessions\n"
            "  #1    2026-03-01 12:00        0s  replay  — SIMULATED DATA — not a real recording\n");
}

TEST_F(Commands, StatsOfAnEmptyRecording) {
  { storage::Storage store(path("empty.db"), {}, clock_); }
  // The Storage object above lives only inside its braces, so the recording has been created and
  // let go before the command opens it.
  testing::CliRun result = run_here({"stats", "--db", path("empty.db")});
  ASSERT_EQ(result.status, 0) << result.err;
  // With no samples there is no first or last time to print and with no sessions no list, so both
  // parts are left out. The serials line stays and says none, and the command still succeeds.
  EXPECT_EQ(result.out.find("First"), std::string::npos) << result.out;
  EXPECT_EQ(result.out.find("Recent sessions"), std::string::npos) << result.out;
  EXPECT_NE(result.out.find("Serials     none\n"), std::string::npos) << result.out;
}

TEST_F(Commands, RtkReportOfASimulatedRecording) {
  std::string db = simulated_db();
  // --top limits only the rows listed. The heading still counts every area found, hence 3 of 42.
  testing::CliRun result = run_here({"rtk", "--db", db, "--top", "3"});
  ASSERT_EQ(result.status, 0) << result.err;
  // The good-fix share follows from the simulator's own count: 476 of 5040 samples are degraded,
  // leaving 4564, or 90.6%. The three rows listed each lie about 3.2 m from the dead zone's centre
  // at (30, 18), well within its 7 m radius. Their question marks come from having 2 passes where
  // 3 are needed.
  EXPECT_EQ(result.out,
            "==============================================================\n"
            "RTK COVERAGE\n"
            "==============================================================\n"
            "Positioned samples   5040\n"
            "Grid cells           260 at 2 m\n"
            "Independent passes   median 2 per cell (120 of 260 cells at 3+)\n"
            "Good fix overall     90.6%\n"
            "\n"
            "WORST AREAS (showing 3 of 42)\n"
            "--------------------------------------------------------------\n"
            "  local x,y         degraded  passes  samples  severity\n"
            "  29.0, 15.0          100.0%      2?       20  severe\n"
            "  31.0, 15.0          100.0%      2?       20  severe\n"
            "  27.0, 17.0          100.0%      2?       20  severe\n"
            "\n"
            "  ? = provisional: fewer than 3 independent passes. One traverse cannot\n"
            "      separate a fixed obstruction from a momentary satellite geometry, no\n"
            "      matter how many samples it holds. Run `readiness` for the gaps.\n"
            "\n"
            "Coordinates are metres in the robot's local frame (+X West, +Y North).\n"
            "Export with --geojson and a GPS reference to overlay them on the map.\n"
            "==============================================================\n");
}

TEST_F(Commands, RtkNarrowedAndExported) {
  std::string db = simulated_db();
  // A serial that matches nothing is an empty result, not an error: the report is still printed,
  // with zero samples and status 0.
  testing::CliRun other = run({"rtk", "--db", db, "--serial", "SOMEONE-ELSE"});
  ASSERT_EQ(other.status, 0) << other.err;
  EXPECT_NE(other.out.find("Positioned samples   0\n"), std::string::npos) << other.out;

  testing::CliRun local = run_here({"rtk", "--db", db, "--session", "1", "--geojson", path("grid.json")});
  ASSERT_EQ(local.status, 0) << local.err;
  // The cell count in the expected message is taken from the written file, so the text and the
  // export must agree with each other. The separate check for 260 then ties both to the grid of
  // the full report; session 1 is the only session, so narrowing to it drops nothing.
  Json grid = json_text::parse(read_file(path("grid.json")));
  EXPECT_TRUE(local.out.ends_with("\nWrote {dir}/grid.json (" + std::to_string(grid["features"].size()) +
                                  " cells)\n"
                                  "No --ref-lat/--ref-lon given, so coordinates are local metres.\n"
                                  "Get the reference from the robot with the official SDK's read_gps_ref().\n"))
      << local.out;
  EXPECT_EQ(grid["features"].size(), 260u);

  // With both reference coordinates given the export is placed on the globe, so the advice about
  // local metres must disappear.
  testing::CliRun placed =
      run({"rtk", "--db", db, "--geojson", path("placed.json"), "--ref-lat", "44.5", "--ref-lon", "-89.5"});
  ASSERT_EQ(placed.status, 0) << placed.err;
  EXPECT_EQ(placed.out.find("No --ref-lat"), std::string::npos);
}

// None of the file commands may create the recording it was pointed at.
TEST_F(Commands, MissingRecordingIsReportedAndNotCreated) {
  for (std::string command : {"stats", "rtk", "reprocess", "compact", "readiness"}) {
    // The same path is used for all five commands. If one of them created the file, the next would
    // no longer find it missing, so the existence checks run after every command and name it on
    // failure.
    testing::CliRun result = run_here({command, "--db", path("absent.db")});
    EXPECT_EQ(result.status, 1) << command;
    EXPECT_EQ(result.out, "") << command;
    EXPECT_EQ(result.err, "{dir}/absent.db does not exist\n") << command;
    EXPECT_FALSE(std::filesystem::exists(path("absent.db"))) << command;
    // SQLite keeps its write-ahead log beside the database under the same name plus -wal, so that
    // file would also betray an attempt to open the recording.
    EXPECT_FALSE(std::filesystem::exists(path("absent.db-wal"))) << command;
  }
}

TEST_F(Commands, RecordAReplayToItsEnd) {
  // Without --db this only writes the capture, so everything later found in rec.db was put there
  // by record.
  ASSERT_EQ(run({"simulate", "--out", path("capture.jsonl")}).status, 0);
  testing::CliRun result = run_here({"record", "--replay", path("capture.jsonl"), "--db", path("rec.db")});
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out.find("Recording to"), std::string::npos) << "a replay prints no recording line";
  std::int64_t stored = count(path("rec.db"), "SELECT COUNT(*) FROM samples");
  std::int64_t heartbeats = count(path("rec.db"), "SELECT COUNT(*) FROM samples WHERE kind = 'heart_beat'");
  EXPECT_EQ(count(path("rec.db"), "SELECT COUNT(*) FROM samples WHERE kind = 'device_msg'"), 5040);
  EXPECT_EQ(heartbeats, 168) << "every capture line stored: the heartbeats are 30 s apart";
  // Together with the two counts by kind this rules out samples of any further kind: 5040 plus 168
  // is already the whole 5208.
  EXPECT_EQ(stored, CAPTURE_LINES);
  // The file's size depends on how much of the write-ahead log is folded in yet.
  EXPECT_THAT(result.out, ::testing::MatchesRegex("\nSession 1 finished\n"
                                                  "  messages   5208\n"
                                                  "    device_msg     5040\n"
                                                  "    heart_beat     168\n"
                                                  "  duration   0\\.0s\n"
                                                  "  file       \\{dir\\}/rec\\.db \\([0-9]+\\.[0-9] MB total\\)\n"));
  // With no --note the session is named after the replayed file. The database holds the real path,
  // so the query uses path() and not the {dir} placeholder, which exists only in the captured
  // output.
  EXPECT_EQ(count(path("rec.db"), "SELECT COUNT(*) FROM sessions WHERE note = 'replayed from " + path("capture.jsonl") +
                                      "' AND transport = 'replay' AND ended_at IS NOT NULL"),
            1);
}

TEST_F(Commands, RecordKeepsTheGivenNoteAndCanSkipRawPayloads) {
  ASSERT_EQ(run({"simulate", "--out", path("capture.jsonl")}).status, 0);
  testing::CliRun result =
      run({"record", "--replay", path("capture.jsonl"), "--db", path("rec.db"), "--note", "garden", "--no-raw"});
  ASSERT_EQ(result.status, 0) << result.err;
  // The given note takes the place of the default one that names the replayed file.
  EXPECT_EQ(count(path("rec.db"), "SELECT COUNT(*) FROM sessions WHERE note = 'garden'"), 1);
  // --no-raw leaves the archive of payloads empty. That archive is what reprocess reads, so a
  // recording made this way gives it nothing to re-extract.
  EXPECT_EQ(count(path("rec.db"), "SELECT COUNT(*) FROM raw_messages"), 0);
}

TEST_F(Commands, SourceProblemsStopBeforeAnythingConnects) {
  // Both account variables are unset for this test, since values in the environment of whoever
  // runs it would count as credentials and change the second error. The old values return when the
  // objects go out of scope.
  testing::ScopedEnvironment no_user(CLOUD_USERNAME_VARIABLE, std::nullopt);
  testing::ScopedEnvironment no_password(CLOUD_PASSWORD_VARIABLE, std::nullopt);
  testing::CliRun none = run({"record", "--db", path("rec.db")});
  EXPECT_EQ(none.status, 1);
  EXPECT_EQ(none.err,
            "Give a source: --host <robot ip> for local MQTT, --replay <file> for a capture, or --cloud for Yarbo's "
            "servers.\n");
  // The source is checked before the recording is opened, so a mistyped command leaves no empty
  // database behind.
  EXPECT_FALSE(std::filesystem::exists(path("rec.db")));

  // A username alone is not enough. With the password in neither the arguments nor the
  // environment, the command must stop with the same advice as if both were absent.
  testing::CliRun no_account = run({"probe", "--cloud", "--cloud-username", "owner@example.com"});
  EXPECT_EQ(no_account.status, 1);
  EXPECT_EQ(no_account.err,
            "--cloud needs --cloud-username and --cloud-password, or CORVALE_CLOUD_USERNAME and CORVALE_CLOUD_PASSWORD "
            "in the environment.\nNote this is your real Yarbo account password — the SDK has no read-only tokens. "
            "Prefer --host for local recording.\n");
}

// The account comes from the environment and the cloud's own answer ends the command: a
// serial the account does not have is named with what it does have.
TEST_F(Commands, TheCloudSourceSignsInWithTheAccountFromTheEnvironment) {
  testing::FakeRobotCloud cloud;
  cloud.add_robot("SERIALA0001", false);
  // run() hands cloud_ to the command's context, so the fake cloud's address and certificate must
  // be set before the call. The cloud object has to outlive that call as well.
  cloud_ = vandrel::testing::client_options(cloud.api(), cloud.ca_file(), clock_);
  testing::ScopedEnvironment user(CLOUD_USERNAME_VARIABLE, cloud.api().account().email);
  testing::ScopedEnvironment password(CLOUD_PASSWORD_VARIABLE, cloud.api().account().password);
  testing::CliRun result = run({"record", "--cloud", "--serial", "SERIALZ9999", "--db", path("rec.db")});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err, "serial SERIALZ9999 not on this account (found: SERIALA0001)\n");
  // The password must not be echoed. The exact comparison above already covers the error stream,
  // so only standard output is left to check.
  EXPECT_EQ(result.out.find(cloud.api().account().password), std::string::npos);
}

TEST_F(Commands, ProbeAReplayAndWriteItsNumbers) {
  ASSERT_EQ(run({"simulate", "--out", path("capture.jsonl")}).status, 0);
  testing::CliRun result = run({"probe", "--replay", path("capture.jsonl"), "--json", path("numbers.json")});
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out.find("Listening for"), std::string::npos) << "a replay prints no listening lines";
  // run() leaves paths as they are, so the expected ending is built from the real path.
  EXPECT_TRUE(result.out.ends_with("\n\nWrote " + path("numbers.json") + "\n")) << result.out;
  std::string text = read_file(path("numbers.json"));
  Json numbers = json_text::parse(text);
  // Compared as raw text because parsing would hide the layout: two-space indentation, with
  // duration as the first key.
  EXPECT_TRUE(text.starts_with("{\n  \"duration\": ")) << text;
  EXPECT_EQ(numbers["total"], CAPTURE_LINES);
  EXPECT_EQ(numbers["position_samples"], 5040);
  EXPECT_EQ(numbers["rates"]["device_msg"]["count"], 5040);
  // The capture's status lines are one second apart, so the median is 1.0 however fast the replay
  // itself runs.
  EXPECT_EQ(numbers["rates"]["device_msg"]["median_interval"], 1.0);
  // JSON object keys are strings, so the RTK state is looked up as "4" and not as a number.
  EXPECT_TRUE(numbers["rtk_counts"].contains("4")) << text;
  std::vector<std::string> keys;
  for (const auto& [key, value] : numbers.items()) keys.push_back(key);
  // Comparing the whole list fixes the key set and the order at once. The order is not
  // alphabetical, so a JSON type that sorts its keys would fail here.
  EXPECT_EQ(keys, (std::vector<std::string>{"duration", "total", "position_samples", "position_rate_hz",
                                            "path_length_m", "rtk_counts", "rates"}));
}

TEST_F(Commands, ProbeThatHearsNothingEndsWithOne) {
  { std::ofstream(path("silence.jsonl")); }
  // The capture exists but has no lines. Hearing nothing gives status 1, which lets a script tell
  // silence from a working source, while the report is still printed for a person to read.
  testing::CliRun result = run({"probe", "--replay", path("silence.jsonl")});
  EXPECT_EQ(result.status, 1) << result.err;
  EXPECT_FALSE(result.out.empty()) << "the report is printed all the same";
}

TEST_F(Commands, ReprocessRewritesEverySample) {
  std::string db = simulated_db();
  testing::CliRun result = run_here({"reprocess", "--db", db});
  ASSERT_EQ(result.status, 0) << result.err;
  // Only the two ends of the output are compared, which leaves the progress updates between them
  // open. Each update begins with a carriage return and overwrites the last; the spaces after the
  // final count wipe what a longer line would leave.
  EXPECT_TRUE(result.out.starts_with("Re-extracting {dir}/sim.db from archived payloads…\n\r  ")) << result.out;
  EXPECT_TRUE(
      result.out.ends_with("\r  5,208 samples updated                    \n"
                           "\nColumns added since these were recorded are now populated.\n"))
      << result.out;
}

TEST_F(Commands, CompactReportsTheSizes) {
  std::string db = simulated_db();
  testing::CliRun kept = run_here({"compact", "--db", db, "--no-vacuum"});
  ASSERT_EQ(kept.status, 0) << kept.err;
  EXPECT_TRUE(kept.out.starts_with("Compacting {dir}/sim.db…\n")) << kept.out;
  // A fresh recording has nothing to rewrite, so the count is 0 and the command still succeeds and
  // reports the sizes.
  EXPECT_NE(kept.out.find("\r  0 messages rewritten                    \n"), std::string::npos) << kept.out;
  EXPECT_EQ(kept.out.find("reclaiming space"), std::string::npos);
  EXPECT_NE(kept.out.find("\n\n  6.9 MB -> "), std::string::npos) << kept.out;

  // The second run works on the same file without --no-vacuum, so the space-reclaiming step
  // appears. The percentage is left open, as it depends on how SQLite lays out its pages.
  testing::CliRun vacuumed = run_here({"compact", "--db", db});
  ASSERT_EQ(vacuumed.status, 0) << vacuumed.err;
  EXPECT_NE(vacuumed.out.find("  reclaiming space…\n"), std::string::npos) << vacuumed.out;
  EXPECT_TRUE(vacuumed.out.ends_with("% smaller)\n")) << vacuumed.out;
}

TEST_F(Commands, CompactRefusesAnEmptyFileAndFallsBackToTheDataDirectory) {
  { std::ofstream(path("zero.db")); }
  // The zero-byte file does exist, so it passes the check for a missing recording and needs a
  // refusal of its own with a different message.
  testing::CliRun zero = run_here({"compact", "--db", path("zero.db")});
  EXPECT_EQ(zero.status, 1);
  EXPECT_EQ(zero.err, "{dir}/zero.db is empty, so there is nothing to compact.\n");

  testing::CliRun fallback = run_here({"compact", "--db", ""});
  EXPECT_EQ(fallback.status, 1);
  // The default recording is corvale.db in the data directory. The fixture points CORVALE_DATA_DIR
  // at the test folder, so the placeholder covers this path too and no real recording can be
  // touched.
  EXPECT_EQ(fallback.err, "{dir}/corvale.db does not exist\n");
}

TEST_F(Commands, ReadinessReportsWhatTheSimulatedSessionStillLacks) {
  std::string db = simulated_db();
  testing::CliRun result = run({"readiness", "--db", db});
  // A verdict of "not yet" is a finding and not a failure, so the status is 0.
  ASSERT_EQ(result.status, 0) << result.err;
  // Parentheses matter here: with braces, 62 and the character would be taken as a list of two
  // characters instead of a count and a fill.
  const std::string rule(62, '='), thin(62, '-');
  // 125 plus 135 cells make the 260. The two middle values of the sorted passes, the 130th and
  // 131st, are both 3, giving a median of 3.0, and 135 of 260 is 52%. The fixed start puts every
  // sample between 22:13 and 23:37 UTC, so only the evening block fills; a session ending at the
  // fake clock's noon would fall in midday.
  EXPECT_EQ(result.out, rule + "\n" + "READINESS — can this data support a conclusion yet?\n" + rule + "\n" +
                            "Positioned samples   5,040\n"
                            "Spans                1.4 hours across 1 day(s)\n"
                            "Plan areas           unknown\n"
                            "\n"
                            "INDEPENDENT PASSES PER CELL  (the real sample size)\n" +
                            thin + "\n" +
                            "  cells            260\n"
                            "  median passes    3.0\n"
                            "  settled (3+)     135  (52%)\n"
                            "      2 passes    125 cells  " +
                            std::string(40, '#') + "\n" + "      3 passes    135 cells  " + std::string(40, '#') +
                            "\n" +
                            "\n"
                            "TIME OF DAY  (satellite geometry repeats every 23h56m)\n" +
                            thin + "\n" +
                            "  night 00-06       -         0 samples\n"
                            "  morning 06-10     -         0 samples\n"
                            "  midday 10-14      -         0 samples\n"
                            "  afternoon 14-18   -         0 samples\n"
                            "  evening 18-24    yes    5,040 samples\n"
                            "\n"
                            "VERDICT: not yet. Still missing:\n"
                            "  - sampled in 1 time-of-day block(s) (evening 18-24); need 3+ so satellite geometry "
                            "varies\n"
                            "  - spans 1.4h; the constellation repeats every 23h56m, so this is close to a single "
                            "sky\n"
                            "  - 0 plan area(s) recorded; need 3+ with different stripe angles to separate heading "
                            "from location\n" +
                            rule + "\n");
}

TEST_F(Commands, ReadinessRefusesACellSizeThatIsNoSize) {
  std::string db = simulated_db();
  // These two are valid numbers, so they pass the argument parser and are refused by the command
  // itself with status 1. The message repeats the value as typed.
  for (const char* size : {"0", "-2"}) {
    testing::CliRun result = run({"readiness", "--db", db, "--cell-size", size});
    EXPECT_EQ(result.status, 1) << size;
    EXPECT_EQ(result.err, std::string("--cell-size must be a number of metres above 0, not ") + size + "\n");
  }
  // Not a finite number at all is a malformed command line.
  for (const char* size : {"nan", "inf"}) {
    testing::CliRun result = run({"readiness", "--db", db, "--cell-size", size});
    // Status 2 marks a command line that could not be parsed, apart from the status 1 of a command
    // that ran and refused.
    EXPECT_EQ(result.status, 2) << size;
    EXPECT_NE(result.err.find(std::string("invalid float value: '") + size + "'"), std::string::npos) << result.err;
  }
}

// The road of the map command from the shell: seed a recording, map it twice; the second
// run, like a second process, takes the grid from mapcache/.
TEST_F(Commands, SimulateThenMapTwice) {
  std::string db = simulated_db();
  testing::CliRun first = run_here({"map", "--db", db, "--out", path("yard.html")});
  ASSERT_EQ(first.status, 0) << first.err;
  // run() copies the report out of its pipeline before that pipeline is destroyed, so last_build_
  // describes the latest run only.
  EXPECT_EQ(last_build_.source, mapping::BuildReport::Source::first_build);
  EXPECT_TRUE(first.out.starts_with("Wrote {dir}/yard.html (")) << first.out;
  EXPECT_NE(first.out.find(" cells from 5,040 samples (everything recorded)\n"), std::string::npos) << first.out;
  EXPECT_TRUE(first.out.ends_with("\nOpen it:  xdg-open {dir}/yard.html\n")) << first.out;
  // ASSERT, because the next lines dereference the recorded page and must not run without one.
  ASSERT_TRUE(renderer_.last());
  EXPECT_TRUE(renderer_.last()->simulated);
  EXPECT_FALSE(renderer_.last()->live);
  // is_empty throws when the folder does not exist, so this fails both for a missing mapcache and
  // for one with nothing in it.
  EXPECT_FALSE(std::filesystem::is_empty(data_dir() / "mapcache"));

  testing::CliRun second = run_here({"map", "--db", db, "--out", path("yard.html")});
  ASSERT_EQ(second.status, 0) << second.err;
  // The output includes the page's size and cell count, so equal text means the grid read back
  // from disk gives the same map summary as the one built from samples.
  EXPECT_EQ(second.out, first.out);
  // Each run() makes a new pipeline, so nothing held in memory can carry over and the grid can
  // only come from the folder. Zero rows confirms that no samples were read for it.
  EXPECT_EQ(last_build_.source, mapping::BuildReport::Source::disk);
  EXPECT_EQ(last_build_.rows, 0);
}

TEST_F(Commands, MapOfAMissingRecordingOrADayWithNothing) {
  testing::CliRun missing = run_here({"map", "--db", path("absent.db")});
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.err, "{dir}/absent.db does not exist\n");

  std::string db = simulated_db();
  // --from and --to name the same day, years before the samples of 2025, so the recording exists
  // but the chosen range is empty. That is an error with its own message, not an empty map.
  testing::CliRun empty_day =
      run({"map", "--db", db, "--out", path("day.html"), "--from", "2020-01-01", "--to", "2020-01-01"});
  EXPECT_EQ(empty_day.status, 1);
  EXPECT_NE(empty_day.err.find("No georeferenced samples found yet."), std::string::npos) << empty_day.err;
}

class FetchMap : public Commands {
 protected:
  // Each test gets its own broker, so no message from one test's robot can reach another.
  testing::MosquittoBroker broker_;
};

TEST_F(FetchMap, StoresTheRobotsMap) {
  testing::FakeRobotOptions options;
  options.port = broker_.port();
  options.serial = "SN1";
  testing::FakeRobot robot(options);
  // The robot must be on the broker before the command runs, since a request published earlier
  // would find nobody listening. Its serial has to match --serial, which is part of the topics
  // both sides use.
  robot.start();
  testing::CliRun result =
      run_here({"fetch-map", "--robot-host", "127.0.0.1", "--robot-port", std::to_string(broker_.port()), "--serial",
                "SN1", "--db", path("map.db"), "--timeout", "10"});
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out,
            "Requesting the map from 127.0.0.1 (this sends a read-only request)…\n"
            "\n"
            "Saved map #1 to {dir}/map.db\n"
            "  allchargingData  1\n"
            "  areas            1\n"
            "\n"
            "Areas: Front lawn\n");
  // The output promises a read-only request. The robot's own list of received commands proves it:
  // get_map and nothing else.
  EXPECT_EQ(robot.command_names(), (std::vector<std::string>{"get_map"}));
  EXPECT_EQ(count(path("map.db"), "SELECT COUNT(*) FROM maps WHERE serial = 'SN1'"), 1);
}

TEST_F(FetchMap, ASilentRobotStopsWithTheRequestsMessage) {
  // The broker is running but no robot is attached, so the connection succeeds and only the answer
  // is lacking. The short timeout keeps the test quick.
  testing::CliRun result =
      run({"fetch-map", "--robot-host", "127.0.0.1", "--robot-port", std::to_string(broker_.port()), "--serial", "SN1",
           "--db", path("map.db"), "--timeout", "0.3"});
  EXPECT_EQ(result.status, 1);
  EXPECT_FALSE(result.err.empty());
  EXPECT_FALSE(std::filesystem::exists(path("map.db"))) << "nothing to store, so no recording made";
}

// discover listens on real brokers, so it runs on the real clock, on loopback only.
class Discover : public testing::CliTest {
 protected:
  // Members are built before the constructor body runs, so broker_ already has its port although
  // it is declared further down. Only the commands' clock changes: run() still gives the map
  // pipeline the fake one. The port list is narrowed to this broker so that others on the machine
  // are not found.
  Discover() {
    command_clock_ = &system_clock();
    mqtt_ports_ = {broker_.port()};
  }
  std::string address() const { return "127.0.0.1:" + std::to_string(broker_.port()); }
  testing::MosquittoBroker broker_;
};

TEST_F(Discover, TheRobotAtAHostIsNamedWithTheServeLine) {
  // The payload holds no serial, so the name in the output can only come from the topic.
  testing::Chatter robot(broker_.port(), "snowbot/SERIALA0001/device/heart_beat", {{"working_state", 0}});
  testing::CliRun result = run({"discover", "--host", "127.0.0.1", "--listen", "0.5"});
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out,
            "Asking the robot at 127.0.0.1 for its serial…\n"
            "  FOUND  SERIALA0001 at " +
                address() +
                "\n\n"
                "Start recording with:\n"
                "  corvale serve --robot-host 127.0.0.1 --serial SERIALA0001 --record\n");
}

TEST_F(Discover, AScanTellsRobotsFromSilentBrokers) {
  testing::CliRun silent = run({"discover", "--subnet", "127.0.0.1", "--listen", "0.3"});
  EXPECT_EQ(silent.status, 1);
  // The carriage return, 48 spaces and second carriage return blank out the progress line before
  // the summary is written over it. The comparison stops at the elapsed time, which varies, and
  // the next one picks up after it.
  EXPECT_THAT(silent.out,
              ::testing::StartsWith("Looking for your Yarbo on the local network…\n\r  scanning 1/1 addresses"
                                    "\r" +
                                    std::string(48, ' ') + "\rScanned 1 addresses on 127.0.0.1/32 in "));
  EXPECT_THAT(silent.out, ::testing::EndsWith("s\n\n  No Yarbo found.\n\n"
                                              "MQTT brokers that answered but showed no Yarbo traffic:\n"
                                              "  " +
                                              address() +
                                              "\n"
                                              "  A docked or sleeping Yarbo can be silent — if one of these is the\n"
                                              "  robot, wake it and run this again.\n"));

  testing::FakeRobotOptions options;
  options.port = broker_.port();
  options.serial = "SERIALA0001";
  options.firmware = "3.9.40";
  testing::FakeRobot robot(options);
  robot.start();
  // The robot keeps publishing in the background, so messages fall inside the half second the scan
  // listens.
  robot.stream("DeviceMSG", {{"BatteryMSG", {{"capacity", 60}}}}, 20);
  testing::CliRun found = run({"discover", "--subnet", "127.0.0.1/32", "--listen", "0.5"});
  robot.stop_streams();
  EXPECT_EQ(found.status, 0) << found.err;
  // The firmware follows the address when the robot makes it known. The heartbeat-only robot of
  // the previous test has a line without it.
  EXPECT_THAT(found.out, ::testing::HasSubstr("s\n\n  FOUND  SERIALA0001 at " + address() +
                                              " firmware 3.9.40\n\nStart recording with:\n"));

  // This comes last because the two scans above need the broker. With it stopped nothing accepts a
  // connection, which gives the third outcome: no robot and no silent broker to suggest, so the
  // advice is about the network instead.
  broker_.stop();
  testing::CliRun nothing = run({"discover", "--subnet", "127.0.0.1", "--listen", "0.3"});
  EXPECT_EQ(nothing.status, 1);
  EXPECT_THAT(nothing.out,
              ::testing::EndsWith("  No Yarbo found.\n\n  Nothing answered on port 1883. Check this computer is "
                                  "on the\n  network as the Yarbo, and that the robot is powered on.\n"));
}

TEST_F(Discover, ANetworkThatIsNoneIsRefusedByName) {
  // A /8 network spans 16,777,216 addresses, so it is turned down instead of scanned. Only the
  // presence of the rejected network in the error is checked, which leaves the wording free.
  testing::CliRun result = run({"discover", "--subnet", "10.0.0.0/8"});
  EXPECT_EQ(result.status, 1);
  EXPECT_THAT(result.err, ::testing::HasSubstr("10.0.0.0/8"));
}

}  // namespace
}  // namespace corvale::cli
