// The command-line surface: argument lists in, exit status and parsed values out.
#include <fstream>

#include <gtest/gtest.h>

#include "app/base/version.h"
#include "app/cli/cli.h"
#include "tests/app/cli/cli_fixture.h"

namespace corvale::cli {
namespace {

using argparse::Value;

// One command line and what the parser must make of it. When status is not 0, values and absent
// are not looked at, because a refusal carries no parsed values.
struct Case {
  // Also becomes the gtest name of the row, so it has to be unique in the table and made of
  // letters, digits and underscores.
  std::string name;
  std::vector<std::string> argv;
  int status = 0;
  // Values compare by kind as well as by amount: a port is std::int64_t, a cell size double and
  // text std::string. Write "--min-samples 1" as std::int64_t{1}, not 1.0.
  std::map<std::string, Value> values = {};
  // Names here must have no value at all, which is different from false or a default: serve has
  // record set to false but no cell_size, so a handler can tell that the option was not given.
  std::vector<std::string> absent = {};
  std::string err = {};  // a part of the error text
};

// gtest finds this by argument-dependent lookup, so it has to stay in Case's namespace. Without
// it, a failure would print the raw bytes of the struct.
void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

class ParserTable : public ::testing::TestWithParam<Case> {};

// The status check applies to all rows. A refused line must then give usage text and no parsed
// values, and the test ends there; an accepted one has its values compared and its absent names
// looked up.
TEST_P(ParserTable, ParsesOrRefuses) {
  const Case& c = GetParam();
  argparse::Outcome outcome = build_parser().parse(c.argv);
  EXPECT_EQ(outcome.status, c.status) << outcome.err;
  if (!c.err.empty()) {
    EXPECT_NE(outcome.err.find(c.err), std::string::npos) << outcome.err;
  }
  if (c.status != 0) {
    EXPECT_FALSE(outcome.args);
    EXPECT_TRUE(outcome.err.starts_with("usage: corvale")) << outcome.err;
    return;
  }
  // Stops the test here if nothing was parsed, since the loops below dereference args.
  ASSERT_TRUE(outcome.args) << outcome.err;
  for (const auto& [dest, value] : c.values) {
    ASSERT_TRUE(outcome.args->has(dest)) << dest;
    EXPECT_EQ(outcome.args->values().at(dest), value) << dest;
  }
  for (const std::string& dest : c.absent) {
    EXPECT_FALSE(outcome.args->has(dest)) << dest;
  }
}

// The "-2" in the row's arguments must be taken as a number, not as an option, and the three texts
// come back as doubles in the order given.
const std::vector<double> DEAD_ZONE = {1.0, -2.0, 3.5};

// Global options belong before the command: "-v stats" parses and "stats -v" is refused. An option
// may be shortened as long as one match remains, so --cell sets cell_size, while --fr fits --from
// and --from-time and is refused. The full name --from is still accepted although it also begins
// --from-time. The lambda at the end names each test after its row.
INSTANTIATE_TEST_SUITE_P(
    Lines, ParserTable,
    ::testing::Values(
        Case{"NoCommand", {}, 2, {}, {}, "the following arguments are required: command"},
        Case{"VerboseBeforeCommand", {"-v", "stats"}, 0, {{"verbose", true}, {"db", std::string("corvale.db")}}},
        Case{"VerboseAfterCommand", {"stats", "-v"}, 2, {}, {}, "unrecognized arguments: -v"},
        Case{"QuietByDefault", {"stats"}, 0, {{"verbose", false}}},
        Case{"UnknownCommand", {"frobnicate"}, 2, {}, {}, "invalid choice: 'frobnicate'"},
        Case{"RtkGivenAndDefaults",
             {"rtk", "--cell-size", "0.5", "--min-samples", "1"},
             0,
             {{"cell_size", 0.5}, {"min_samples", std::int64_t{1}}, {"top", std::int64_t{10}}},
             {"session", "serial", "geojson", "ref_lat", "ref_lon"}},
        Case{"NegativeReference",
             {"rtk", "--ref-lat", "44.5", "--ref-lon", "-89.5"},
             0,
             {{"ref_lat", 44.5}, {"ref_lon", -89.5}}},
        Case{"RangeNotAPreset", {"map", "--range", "week"}, 2, {}, {}, "invalid choice: 'week'"},
        Case{"MapDateOptions",
             {"map", "--range", "7d", "--from", "2026-03-01", "--from-time", "13:00"},
             0,
             {{"range_preset", std::string("7d")},
              {"from_date", std::string("2026-03-01")},
              {"from_time", std::string("13:00")},
              {"out", std::string("yarbo-map.html")},
              {"title", std::string("Corvale Central Command")},
              {"path_points", std::int64_t{4000}}},
             {"to_date", "to_time", "session", "serial"}},
        Case{"UniquePrefix", {"map", "--cell", "3"}, 0, {{"cell_size", 3.0}}},
        Case{"AmbiguousPrefix",
             {"map", "--fr", "x"},
             2,
             {},
             {},
             "ambiguous option: --fr could match --from, --from-time"},
        Case{"ServeKeepsTheSettingsCellSize",
             {"serve"},
             0,
             {{"bind", std::string("0.0.0.0")},
              {"robot_port", std::int64_t{1883}},
              {"min_interval", 10.0},
              {"min_samples", std::int64_t{3}},
              {"record", false}},
             {"cell_size", "db", "port", "robot_host", "serial", "session", "note"}},
        Case{"ServeCellSizeGiven", {"serve", "--cell-size", "1.25"}, 0, {{"cell_size", 1.25}}},
        Case{"FetchMapNeedsSerial",
             {"fetch-map", "--robot-host", "10.0.0.2"},
             2,
             {},
             {},
             "the following arguments are required: --serial"},
        Case{"FetchMapDefaults",
             {"fetch-map", "--robot-host", "10.0.0.2", "--serial", "SN1"},
             0,
             {{"robot_port", std::int64_t{1883}}, {"timeout", 45.0}, {"db", std::string("corvale.db")}}},
        Case{"DeadZoneTakesThree",
             {"simulate", "--dead-zone", "1", "2"},
             2,
             {},
             {},
             "argument --dead-zone: expected 3 arguments"},
        Case{"DeadZone",
             {"simulate", "--dead-zone", "1", "-2", "3.5"},
             0,
             {{"dead_zone", DEAD_ZONE}, {"out", std::string("simulated-session.jsonl")}, {"hz", 1.0}},
             {"db", "start"}},
        Case{"SimulateStartGiven", {"simulate", "--start", "1754000000.5"}, 0, {{"start", 1754000000.5}}, {}},
        Case{"PortNotANumber", {"record", "--host", "h", "--port", "x"}, 2, {}, {}, "invalid int value: 'x'"},
        Case{"SourceDefaults",
             {"probe", "--replay", "capture.jsonl"},
             0,
             {{"seconds", 60.0}, {"port", std::int64_t{1883}}, {"replay_speed", 0.0}, {"tls", false}, {"cloud", false}},
             {"host", "serial", "json", "mqtt_password", "cloud_username"}},
        Case{"RecordDefaults",
             {"record", "--host", "10.0.0.2"},
             0,
             {{"db", std::string("corvale.db")}, {"no_raw", false}},
             {"duration", "note"}},
        Case{"FlagTakesNoValue", {"record", "--tls=yes"}, 2, {}, {}, "argument --tls: ignored explicit argument 'yes'"},
        Case{"ServiceAction", {"service", "restart"}, 0, {{"action", std::string("restart")}}},
        Case{"ServiceUnknownAction", {"service", "reboot"}, 2, {}, {}, "invalid choice: 'reboot'"},
        Case{"ServiceNeedsAction", {"service"}, 2, {}, {}, "required: action"},
        Case{"CompactEmptyDb", {"compact", "--db", ""}, 0, {{"db", std::string("")}, {"no_vacuum", false}}},
        Case{"StrayWord", {"stats", "extra"}, 2, {}, {}, "unrecognized arguments: extra"},
        Case{"MissingValue", {"stats", "--db"}, 2, {}, {}, "argument --db: expected one argument"},
        Case{"DiscoverDefaults", {"discover"}, 0, {{"listen", 6.0}}, {"host", "subnet"}},
        Case{"UpdateFlag", {"update", "--no-restart"}, 0, {{"no_restart", true}}},
        Case{"LogLevelBeforeCommand", {"--log-level", "debug", "stats"}, 0, {{"log_level", std::string("debug")}}},
        Case{"NoLogLevelByDefault", {"-v", "stats"}, 0, {{"verbose", true}}, {"log_level"}},
        Case{"UnknownLogLevel", {"--log-level", "loud", "stats"}, 2, {}, {}, "invalid choice: 'loud'"},
        Case{"VersionAfterCommand", {"stats", "--version"}, 2, {}, {}, "unrecognized arguments: --version"}),
    [](const ::testing::TestParamInfo<Case>& info) { return info.param.name; });

TEST(Parser, HelpIsNotAnError) {
  argparse::Outcome outcome = build_parser().parse({"-h"});
  EXPECT_EQ(outcome.status, 0);
  EXPECT_TRUE(outcome.out.starts_with("usage: corvale [-h] [--version] [-v] [--log-level LEVEL] <command> ...\n"))
      << outcome.out;
  // The spaces count: help texts start after 24 characters, which is 2 + 9 + 13 for --version and
  // 2 + 11 + 11 for reset-login.
  EXPECT_NE(outcome.out.find("  --version             show the program's version and exit\n"), std::string::npos);
  EXPECT_NE(outcome.out.find("  reset-login           clear the login on this machine"), std::string::npos);

  outcome = build_parser().parse({"probe", "--help"});
  EXPECT_EQ(outcome.status, 0);
  EXPECT_NE(outcome.out.find("\nsource:\n  --host HOST           robot IP address (local MQTT broker)\n"),
            std::string::npos)
      << outcome.out;
  EXPECT_NE(outcome.out.find("Listen briefly and report what the robot pushes"), std::string::npos);
}

TEST(Parser, VersionIsNotAnError) {
  for (std::vector<std::string> argv : std::vector<std::vector<std::string>>{{"--version"}, {"-v", "--version"}}) {
    argparse::Outcome outcome = build_parser().parse(argv);
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    // Status 0 does not promise parsed values: args is empty here, so a caller has to check it
    // before running a command.
    EXPECT_FALSE(outcome.args);
    EXPECT_EQ(outcome.out, "corvale " + std::string(VERSION) + "\n");
  }
}

// A password typed on the command line must not come back on the screen, whatever the mistake.
TEST(Parser, PasswordsAreNeverEchoed) {
  // With a misspelt option the password turns into a stray word, and stray words are normally
  // quoted, as with "unrecognized arguments: extra" in the table. The lines cover a correct option
  // next to an unknown one, and a typo with the value as its own word or after "=".
  for (std::vector<std::string> argv : std::vector<std::vector<std::string>>{
           {"record", "--mqtt-password", "hunter2", "--bogus"},
           {"record", "--mqtt-pasword", "hunter2"},
           {"record", "--mqtt-pasword=hunter2"},
           {"probe", "--cloud-pasword", "hunter2", "--host", "h"},
       }) {
    argparse::Outcome outcome = build_parser().parse(argv);
    EXPECT_EQ(outcome.status, 2);
    EXPECT_EQ(outcome.err.find("hunter2"), std::string::npos) << outcome.err;
  }
  // The help names the environment variables that can hold the passwords instead of the command
  // line.
  argparse::Outcome help = build_parser().parse({"record", "-h"});
  EXPECT_NE(help.out.find("CORVALE_MQTT_PASSWORD in the environment"), std::string::npos) << help.out;
  EXPECT_NE(help.out.find("CORVALE_CLOUD_PASSWORD in the environment"), std::string::npos) << help.out;
}

TEST(Parser, EveryCommandHasAHandlerInTheListedOrder) {
  std::vector<std::string> names;
  // The parser is kept in a variable so that it, and the commands it holds, live through the loop.
  argparse::Parser parser = build_parser();
  for (const argparse::Command& command : parser.commands()) {
    names.push_back(command.name);
    EXPECT_NE(handler_for(command.name), nullptr) << command.name;
  }
  // The whole list is compared in order, so a new command also needs its place here.
  EXPECT_EQ(names, (std::vector<std::string>{"probe", "record", "simulate", "stats", "rtk", "map", "serve", "fetch-map",
                                             "reprocess", "service", "compact", "reset-login", "readiness", "discover",
                                             "update", "apply-update"}));
}

class MainUsage : public testing::CliTest {};

TEST_F(MainUsage, MalformedLineEndsWithTwoBeforeAnythingElse) {
  testing::CliRun result = run({"stats", "--db"});
  EXPECT_EQ(result.status, 2);
  EXPECT_EQ(result.out, "");
  // The usage shown is that of stats, not of the whole program, and the text is compared in full.
  EXPECT_EQ(result.err,
            "usage: corvale stats [-h] [--db DB]\ncorvale stats: error: argument --db: expected one argument\n");
  EXPECT_FALSE(std::filesystem::exists(data_dir() / "corvale.log")) << "no log is set up for a malformed line";
}

// main sets up both logs for the run: INFO lines reach corvale.log always, the console with -v.
TEST_F(MainUsage, InfoGoesToTheFileAndToTheConsoleOnlyWhenVerbose) {
  testing::CliRun quiet = run({"simulate", "--out", path("c.jsonl"), "--db", path("sim.db")});
  ASSERT_EQ(quiet.status, 0) << quiet.err;
  EXPECT_EQ(quiet.err.find("transport finished"), std::string::npos) << quiet.err;
  std::ifstream file(data_dir() / "corvale.log");
  std::string log((std::istreambuf_iterator<char>(file)), {});
  // The file line carries the logger's name, "corvale.recorder: ", before the message; the console
  // line in the verbose run below leaves it out.
  EXPECT_NE(log.find(" INFO    corvale.recorder: transport finished\n"), std::string::npos) << log;

  // Uses a second database, so that the run does not depend on what the first one stored. The log
  // file already has the line from the quiet run, which is why the console is checked here.
  testing::CliRun verbose = run({"-v", "simulate", "--out", path("c.jsonl"), "--db", path("again.db")});
  ASSERT_EQ(verbose.status, 0) << verbose.err;
  EXPECT_NE(verbose.err.find(" INFO    transport finished\n"), std::string::npos) << verbose.err;
}

}  // namespace
}  // namespace corvale::cli
