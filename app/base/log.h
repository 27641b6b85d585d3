// Named loggers over one process-wide set of sinks: each module logs under its own name
// (log::get("storage")), and the program's entry picks where lines go by replacing the sinks,
// which reaches loggers made before it did too. Safe from any thread. People and scripts read the
// two logs' line layouts, so the formatters below keep them fixed.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include <spdlog/sinks/base_sink.h>
#include <spdlog/spdlog.h>

namespace corvale::log {

using Logger = std::shared_ptr<spdlog::logger>;

// The file log rotates at this size into .1 ... .3, the oldest dropped.
inline constexpr std::size_t LOG_FILE_BYTES = 1'000'000;
inline constexpr int LOG_FILE_BACKUPS = 3;

// The logger named `name`, made on first use. Until set_sinks is called, lines of level
// warning and above go to the error stream.
Logger get(const std::string& name);

// A logger name written in code: log::named<"storage">().
template <std::size_t N>
struct Name {
  char text[N];
  constexpr Name(const char (&name)[N]) { std::copy_n(name, N, text); }
  constexpr std::string_view view() const { return {text, N - 1}; }
};

// The logger of a module, looked up once per name for the whole program. Modules use this
// rather than a file-local helper, so files of one module never define the same helper twice.
template <Name N>
const Logger& named() {
  static const Logger logger = get(std::string(N.view()));
  return logger;
}

// Makes `sinks` the destinations of every logger, replacing the earlier ones.
void set_sinks(std::vector<spdlog::sink_ptr> sinks);

// Adds or removes one destination (tests use this to capture lines).
void add_sink(spdlog::sink_ptr sink);
void remove_sink(const spdlog::sink_ptr& sink);

// "DEBUG" (trace too), "INFO", "WARNING", "ERROR", "CRITICAL".
std::string_view level_name(spdlog::level::level_enum level);
// A logger's name as the file shows it: the program's own modules under "corvale.", the
// libraries (vandrel, analysis ...) under their own package name as they already are.
std::string qualified_name(std::string_view name);

// Level names DEBUG, INFO, WARNING, ERROR, CRITICAL left-aligned in 7 characters, local time:
//   console  "HH:MM:SS LEVEL   message"
//   file     "YYYY-MM-DD HH:MM:SS,mmm LEVEL   corvale.module: message"
// With `journal`, every console line (a message's further lines too) starts with the "<N>" that
// systemd's journal reads as the line's priority: 7 DEBUG, 6 INFO, 4 WARNING, 3 ERROR, 2 CRITICAL.
std::unique_ptr<spdlog::formatter> console_formatter(bool journal = false);
std::unique_ptr<spdlog::formatter> file_formatter();

// Whether `fd` is the stream systemd's journal gave this process: JOURNAL_STREAM names the
// device and inode of a service's output, which a redirection or a pipe no longer matches.
bool is_journal_stream(int fd);

// The console's threshold: `level` ("debug", "info", "warning", "error", "critical") when given,
// else INFO with `verbose`, else WARNING.
spdlog::level::level_enum console_threshold(bool verbose, const std::optional<std::string>& level);

// A log file that starts over when a line would bring it to `max_bytes`: the full file
// becomes <name>.1, older copies move up one number, and the copy past `backups` is
// deleted. Opened for appending; throws spdlog::spdlog_ex when the file cannot be opened.
class RotatingFileSink final : public spdlog::sinks::base_sink<std::mutex> {
 public:
  RotatingFileSink(std::filesystem::path path, std::size_t max_bytes = LOG_FILE_BYTES, int backups = LOG_FILE_BACKUPS);
  ~RotatingFileSink() override;
  RotatingFileSink(const RotatingFileSink&) = delete;
  RotatingFileSink& operator=(const RotatingFileSink&) = delete;

 protected:
  void sink_it_(const spdlog::details::log_msg& message) override;
  void flush_() override;

 private:
  void open();
  void rotate();

  const std::filesystem::path path_;
  const std::size_t max_bytes_;
  const int backups_;
  std::FILE* file_ = nullptr;
  std::size_t size_ = 0;
};

// Where one run of the program logs, for as long as the object lives: the console on
// `console` from `threshold` up (with the journal's priorities when `journal`), and optionally
// the rotating file from INFO, or from the console's threshold when that is lower. It stands in
// for the start-up console and puts it back when it goes, so a test may run the program's main
// many times in one process. Make and destroy on one thread.
class Destinations {
 public:
  Destinations(std::ostream& console, spdlog::level::level_enum threshold, bool journal = false);
  // INFO with `verbose`, else WARNING.
  Destinations(std::ostream& console, bool verbose)
      : Destinations(console, verbose ? spdlog::level::info : spdlog::level::warn) {}
  ~Destinations();
  Destinations(const Destinations&) = delete;
  Destinations& operator=(const Destinations&) = delete;

  // Attaches the file log once (creating its folder); a second call does nothing. Answers
  // whether a file log is attached; a folder or file that cannot be opened leaves the
  // console alone, silently.
  bool add_file(const std::filesystem::path& path);
  bool has_file() const { return file_ != nullptr; }

 private:
  spdlog::sink_ptr console_;
  spdlog::sink_ptr file_;
  spdlog::level::level_enum file_threshold_;
};

}  // namespace corvale::log
