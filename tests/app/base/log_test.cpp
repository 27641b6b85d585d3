// The two log layouts, the journal's priorities, the rotating file, and where each level goes
// with and without -v or a --log-level.
#include "app/base/log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "tests/fakes/temp_dir.h"

namespace corvale::log {
namespace {

// Reads the file byte for byte. One that cannot be opened gives an empty string, so a check for
// text that must be there then fails.
std::string read_file(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(file), {});
}

// 2026-03-01 12:34:56.789 UTC (the tests run with TZ=UTC).
std::string formatted(spdlog::formatter& formatter, std::string_view logger, spdlog::level::level_enum level,
                      std::string_view text) {
  // A fixed time instead of the clock lets the tests compare whole lines.
  auto when = std::chrono::system_clock::time_point(std::chrono::milliseconds(1772368496789));
  spdlog::details::log_msg message(when, spdlog::source_loc{}, logger, level, text);
  spdlog::memory_buf_t line;
  formatter.format(message, line);
  // The buffer is not null-terminated, so the string has to be built from its length.
  return std::string(line.data(), line.size());
}

// systemd's journal reads a priority from "<N>" at the start of each line it is given, so every
// line of a message carries it; a console that is not the journal shows none.
TEST(LogLines, TheJournalsConsoleLeadsEveryLineWithItsPriority) {
  // Journal priorities run against spdlog's order: the more severe the level, the lower the
  // number.
  const std::pair<spdlog::level::level_enum, std::string> cases[] = {{spdlog::level::debug, "<7>"},
                                                                     {spdlog::level::info, "<6>"},
                                                                     {spdlog::level::warn, "<4>"},
                                                                     {spdlog::level::err, "<3>"},
                                                                     {spdlog::level::critical, "<2>"}};
  auto journal = console_formatter(true);
  auto plain = console_formatter();
  for (const auto& [level, prefix] : cases) {
    const std::string name(level_name(level));
    // Names are padded to seven columns. CRITICAL has eight letters, and without the size test 7 -
    // 8 would wrap round to a huge unsigned count.
    const std::string padded = name + std::string(name.size() < 7 ? 7 - name.size() : 0, ' ');
    // Only the first line carries the time and level. For a warning the journal gets "<4>12:34:56
    // WARNING could not bind" and then "<4>port 8477 is taken".
    EXPECT_EQ(formatted(*journal, "cli", level, "could not bind\nport 8477 is taken"),
              prefix + "12:34:56 " + padded + " could not bind\n" + prefix + "port 8477 is taken\n");
    EXPECT_EQ(formatted(*plain, "cli", level, "a\nb"), "12:34:56 " + padded + " a\nb\n");
  }
}

// systemd sets JOURNAL_STREAM to the device and inode numbers of the stream it connected, joined
// by a colon. The test builds that text from an ordinary file, so no journal is needed.
TEST(LogLines, TheJournalIsTheStreamJournalStreamNames) {
  testing::TempDir dir;
  const int fd = ::open((dir.path() / "out").c_str(), O_WRONLY | O_CREAT, 0600);
  const int other = ::open((dir.path() / "other").c_str(), O_WRONLY | O_CREAT, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_GE(other, 0);
  struct stat info {};
  ASSERT_EQ(::fstat(fd, &info), 0);
  const std::string named = std::to_string(info.st_dev) + ":" + std::to_string(info.st_ino);
  // Apart from the exact match, the cases cover an unset and an empty variable, trailing text
  // after a good value, a missing colon, and a well-formed pair that names some other file.
  const std::pair<std::optional<std::string>, bool> cases[] = {
      {named, true}, {std::nullopt, false}, {"", false}, {named + "x", false}, {"12", false}, {"1:2", false}};
  for (const auto& [value, journal] : cases) {
    if (value) {
      ::setenv("JOURNAL_STREAM", value->c_str(), 1);
    } else {
      ::unsetenv("JOURNAL_STREAM");
    }
    EXPECT_EQ(is_journal_stream(fd), journal) << value.value_or("(unset)");
  }
  ::setenv("JOURNAL_STREAM", named.c_str(), 1);
  // The variable still names the first file, so the answer has to come from the descriptor passed
  // in and not from the variable being set.
  EXPECT_FALSE(is_journal_stream(other)) << "another file is not the journal";
  ::unsetenv("JOURNAL_STREAM");
  ::close(fd);
  ::close(other);
}

TEST(LogLines, ConsoleAndFileLayouts) {
  auto console = console_formatter();
  auto file = file_formatter();
  EXPECT_EQ(formatted(*console, "cli", spdlog::level::warn, "port taken"), "12:34:56 WARNING port taken\n");
  EXPECT_EQ(formatted(*console, "cli", spdlog::level::info, "ready"), "12:34:56 INFO    ready\n");
  // The file layout adds the date, milliseconds after a comma and the logger's name, all of which
  // the console leaves out. "storage" gains the corvale prefix, while the names in the next two
  // checks already start with a package name and stay as they are.
  EXPECT_EQ(formatted(*file, "storage", spdlog::level::err, "disk full"),
            "2026-03-01 12:34:56,789 ERROR   corvale.storage: disk full\n");
  EXPECT_EQ(formatted(*file, "vandrel.mqtt", spdlog::level::critical, "x"),
            "2026-03-01 12:34:56,789 CRITICAL vandrel.mqtt: x\n");
  EXPECT_EQ(formatted(*file, "corvale.cli", spdlog::level::debug, "y"),
            "2026-03-01 12:34:56,789 DEBUG   corvale.cli: y\n");
}

TEST(LogLines, LevelNamesAndLoggerNames) {
  struct Case {
    spdlog::level::level_enum level;
    std::string_view name;
  };
  // Trace has no name of its own and reads as DEBUG.
  for (Case c : {Case{spdlog::level::trace, "DEBUG"}, Case{spdlog::level::debug, "DEBUG"},
                 Case{spdlog::level::info, "INFO"}, Case{spdlog::level::warn, "WARNING"},
                 Case{spdlog::level::err, "ERROR"}, Case{spdlog::level::critical, "CRITICAL"}}) {
    EXPECT_EQ(level_name(c.level), c.name);
  }
  EXPECT_EQ(qualified_name("transport.replay"), "corvale.transport.replay");
  EXPECT_EQ(qualified_name("analysis"), "analysis");
  // Matching the bare start of the name would wrongly leave this one without its prefix.
  EXPECT_EQ(qualified_name("analysisx"), "corvale.analysisx") << "only a whole package name counts";
  EXPECT_EQ(qualified_name("corvale"), "corvale");
}

TEST(LogFile, RotatesIntoThreeNumberedCopies) {
  testing::TempDir dir;
  std::filesystem::path path = dir.path() / "corvale.log";
  auto sink = std::make_shared<RotatingFileSink>(path, 200, 3);
  spdlog::logger logger("rotation", sink);
  // Each line is 58 bytes: three fit under 200, the fourth starts a new file.
  for (int n = 0; n < 22; ++n) logger.warn("line {:02d}", n);
  logger.flush();
  auto first_line = [](const std::filesystem::path& file) {
    std::string text = read_file(file);
    // Takes the seven characters of "line NN", which is why the numbers are written with two
    // digits.
    return text.substr(text.find("line "), 7);
  };
  EXPECT_EQ(first_line(path), "line 21");
  EXPECT_EQ(first_line(dir.path() / "corvale.log.1"), "line 18");
  EXPECT_EQ(first_line(dir.path() / "corvale.log.2"), "line 15");
  EXPECT_EQ(first_line(dir.path() / "corvale.log.3"), "line 12");
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "corvale.log.4")) << "the oldest beyond three is dropped";
  // A full copy holds three lines, 3 * 58 = 174 bytes, so rotation happens before the limit is
  // passed and not after.
  EXPECT_LT(std::filesystem::file_size(dir.path() / "corvale.log.1"), 200u);
}

TEST(LogFile, AppendsToWhatIsThere) {
  testing::TempDir dir;
  std::filesystem::path path = dir.path() / "corvale.log";
  { std::ofstream(path) << "earlier run\n"; }
  {
    // The logger holds the only reference to the sink, so both end with this block, before the
    // file is read.
    spdlog::logger logger("append", std::make_shared<RotatingFileSink>(path));
    logger.error("again");
  }
  std::string text = read_file(path);
  EXPECT_TRUE(text.starts_with("earlier run\n")) << text;
  EXPECT_NE(text.find("ERROR   corvale.append: again\n"), std::string::npos) << text;
}

// The console keeps its own threshold: INFO reaches the file but the console only with -v.
TEST(LogDestinations, InfoReachesTheFileAndTheConsoleOnlyWhenVerbose) {
  for (bool verbose : {false, true}) {
    testing::TempDir dir;
    std::filesystem::path path = dir.path() / "logs" / "corvale.log";
    std::ostringstream console;
    {
      Destinations logs(console, verbose);
      // The "logs" folder does not exist yet in the fresh temporary folder, so add_file() has to
      // create it.
      EXPECT_TRUE(logs.add_file(path));
      EXPECT_TRUE(logs.add_file(path)) << "a second call keeps the one file";
      get("destinations")->info("recorder ready");
      get("destinations")->warn("robot silent");
      get("destinations")->debug("detail");
    }
    get("destinations")->warn("after the run");
    std::string file = read_file(path);
    // The first and last match coincide when the text occurs once, but also when it is missing;
    // the next check rules that out.
    EXPECT_EQ(file.find("recorder ready"), file.rfind("recorder ready")) << "one file destination only";
    EXPECT_NE(file.find("INFO    corvale.destinations: recorder ready\n"), std::string::npos) << file;
    EXPECT_NE(file.find("WARNING corvale.destinations: robot silent\n"), std::string::npos) << file;
    EXPECT_EQ(file.find("detail"), std::string::npos);
    EXPECT_EQ(file.find("after the run"), std::string::npos) << "the file goes with the run";
    // Both sides are booleans, so one line checks that the text is present when verbose and absent
    // when not.
    EXPECT_EQ(console.str().find("recorder ready") != std::string::npos, verbose) << console.str();
    EXPECT_NE(console.str().find(" WARNING robot silent\n"), std::string::npos) << console.str();
    EXPECT_EQ(console.str().find("after the run"), std::string::npos);
  }
}

// A --log-level names the console's threshold, whatever -v says; below INFO it lowers the file's.
TEST(LogDestinations, ALogLevelSetsTheConsoleAndLowersTheFile) {
  // One row holds the two settings, then whether each message should show up on the console and
  // whether the debug line should reach the file.
  struct Case {
    bool verbose;
    std::optional<std::string> level;
    bool console_debug, console_info, console_warning, file_debug;
  };
  // With "error" the level beats -v and hides even the warning from the console, yet the file
  // still keeps INFO. Only "debug" changes what the file takes.
  const Case cases[] = {
      {false, std::nullopt, false, false, true, false}, {true, std::nullopt, false, true, true, false},
      {false, "debug", true, true, true, true},         {true, "error", false, false, false, false},
      {false, "warning", false, false, true, false},    {false, "info", false, true, true, false},
  };
  for (const Case& c : cases) {
    testing::TempDir dir;
    std::ostringstream console;
    {
      // console_threshold() folds both settings into one level, and the file's threshold then
      // follows from that level.
      Destinations logs(console, console_threshold(c.verbose, c.level));
      ASSERT_TRUE(logs.add_file(dir.path() / "corvale.log"));
      get("threshold")->debug("detail");
      get("threshold")->info("ready");
      get("threshold")->warn("silent");
    }
    const std::string file = read_file(dir.path() / "corvale.log");
    // Names the row in failure messages by its level, or by "-v" or "default" when no level is
    // given.
    const std::string shown = c.level.value_or(c.verbose ? "-v" : "default");
    EXPECT_EQ(console.str().find("detail") != std::string::npos, c.console_debug) << shown;
    EXPECT_EQ(console.str().find("ready") != std::string::npos, c.console_info) << shown;
    EXPECT_EQ(console.str().find("silent") != std::string::npos, c.console_warning) << shown;
    EXPECT_EQ(file.find("DEBUG   corvale.threshold: detail") != std::string::npos, c.file_debug) << shown;
    EXPECT_NE(file.find("INFO    corvale.threshold: ready"), std::string::npos) << shown << ": the file keeps INFO";
  }
}

// A regular file stands where the folder should go, so the folder cannot be created. add_file()
// reports this by returning false, and logging to the console carries on.
TEST(LogDestinations, AFolderThatCannotBeMadeLeavesTheConsoleAlone) {
  testing::TempDir dir;
  { std::ofstream(dir.path() / "taken") << "a file, not a folder"; }
  std::ostringstream console;
  Destinations logs(console, false);
  EXPECT_FALSE(logs.add_file(dir.path() / "taken" / "corvale.log"));
  EXPECT_FALSE(logs.has_file());
  get("destinations")->error("still said");
  EXPECT_NE(console.str().find("ERROR   still said"), std::string::npos);
}

}  // namespace
}  // namespace corvale::log
