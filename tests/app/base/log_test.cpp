// The two log layouts, the rotating file and where INFO lines go with and without -v.
#include "app/base/log.h"

#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "tests/fakes/temp_dir.h"

namespace corvale::log {
namespace {

std::string read_file(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(file), {});
}

// 2026-03-01 12:34:56.789 UTC (the tests run with TZ=UTC).
std::string formatted(spdlog::formatter& formatter, std::string_view logger, spdlog::level::level_enum level,
                      std::string_view text) {
  auto when = std::chrono::system_clock::time_point(std::chrono::milliseconds(1772368496789));
  spdlog::details::log_msg message(when, spdlog::source_loc{}, logger, level, text);
  spdlog::memory_buf_t line;
  formatter.format(message, line);
  return std::string(line.data(), line.size());
}

TEST(LogLines, ConsoleAndFileLayouts) {
  auto console = console_formatter();
  auto file = file_formatter();
  EXPECT_EQ(formatted(*console, "cli", spdlog::level::warn, "port taken"), "12:34:56 WARNING port taken\n");
  EXPECT_EQ(formatted(*console, "cli", spdlog::level::info, "ready"), "12:34:56 INFO    ready\n");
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
  for (Case c : {Case{spdlog::level::trace, "DEBUG"}, Case{spdlog::level::debug, "DEBUG"},
                 Case{spdlog::level::info, "INFO"}, Case{spdlog::level::warn, "WARNING"},
                 Case{spdlog::level::err, "ERROR"}, Case{spdlog::level::critical, "CRITICAL"}}) {
    EXPECT_EQ(level_name(c.level), c.name);
  }
  EXPECT_EQ(qualified_name("transport.replay"), "corvale.transport.replay");
  EXPECT_EQ(qualified_name("analysis"), "analysis");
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
    return text.substr(text.find("line "), 7);
  };
  EXPECT_EQ(first_line(path), "line 21");
  EXPECT_EQ(first_line(dir.path() / "corvale.log.1"), "line 18");
  EXPECT_EQ(first_line(dir.path() / "corvale.log.2"), "line 15");
  EXPECT_EQ(first_line(dir.path() / "corvale.log.3"), "line 12");
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "corvale.log.4")) << "the oldest beyond three is dropped";
  EXPECT_LT(std::filesystem::file_size(dir.path() / "corvale.log.1"), 200u);
}

TEST(LogFile, AppendsToWhatIsThere) {
  testing::TempDir dir;
  std::filesystem::path path = dir.path() / "corvale.log";
  { std::ofstream(path) << "earlier run\n"; }
  {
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
      EXPECT_TRUE(logs.add_file(path));
      EXPECT_TRUE(logs.add_file(path)) << "a second call keeps the one file";
      get("destinations")->info("recorder ready");
      get("destinations")->warn("robot silent");
      get("destinations")->debug("detail");
    }
    get("destinations")->warn("after the run");
    std::string file = read_file(path);
    EXPECT_EQ(file.find("recorder ready"), file.rfind("recorder ready")) << "one file destination only";
    EXPECT_NE(file.find("INFO    corvale.destinations: recorder ready\n"), std::string::npos) << file;
    EXPECT_NE(file.find("WARNING corvale.destinations: robot silent\n"), std::string::npos) << file;
    EXPECT_EQ(file.find("detail"), std::string::npos);
    EXPECT_EQ(file.find("after the run"), std::string::npos) << "the file goes with the run";
    EXPECT_EQ(console.str().find("recorder ready") != std::string::npos, verbose) << console.str();
    EXPECT_NE(console.str().find(" WARNING robot silent\n"), std::string::npos) << console.str();
    EXPECT_EQ(console.str().find("after the run"), std::string::npos);
  }
}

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
