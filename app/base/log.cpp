/*
 * Sends all loggers made by get() through one shared sink that fans out to a changeable list, so a
 * new destination also reaches loggers that already exist. A message passes from its logger to the
 * shared sink, then to each destination whose level admits it, where LineFormatter lays it out.
 * Destinations swaps the start-up console for one run's console and optional RotatingFileSink, and
 * its destructor reverses that. The shared objects are function-local statics built on first use,
 * so a logger can be fetched even while other statics are being initialised.
 */
#include "app/base/log.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <system_error>
#include <utility>

#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/dist_sink.h>
#include <spdlog/sinks/ostream_sink.h>
#include <spdlog/sinks/stdout_sinks.h>

namespace corvale::log {
namespace {

// Names that already carry their package: the libraries log as "vandrel.mqtt" and so on.
constexpr std::string_view LIBRARY_PACKAGES[] = {"vandrel", "analysis", "terrasculpt", "stripeway", "pkgrenew"};

// The same instance must come back on every call, because Destinations removes it by pointer and
// later adds it again.
spdlog::sink_ptr start_up_console() {
  static spdlog::sink_ptr console = [] {
    auto sink = std::make_shared<spdlog::sinks::stderr_sink_mt>();
    sink->set_level(spdlog::level::warn);
    sink->set_formatter(console_formatter());
    return sink;
  }();
  return console;
}

// Starts with the start-up console attached, so warnings logged before any destination is chosen
// are still seen.
std::shared_ptr<spdlog::sinks::dist_sink_mt> shared_sinks() {
  static auto sinks = [] {
    auto dist = std::make_shared<spdlog::sinks::dist_sink_mt>();
    dist->add_sink(start_up_console());
    return dist;
  }();
  return sinks;
}

std::mutex& registry_mutex() {
  static std::mutex mutex;
  return mutex;
}

// Splits the time into whole seconds and the milliseconds left over: 12.345 s gives 12 and 345.
// localtime_r fills the caller's own struct, where localtime would share one between threads.
std::tm local_time(const spdlog::details::log_msg& message, long& milliseconds) {
  auto since_epoch = message.time.time_since_epoch();
  auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since_epoch);
  milliseconds =
      static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch - seconds).count());
  std::time_t when = static_cast<std::time_t>(seconds.count());
  std::tm local{};
  localtime_r(&when, &local);
  return local;
}

void append(spdlog::memory_buf_t& dest, std::string_view text) { dest.append(text.data(), text.data() + text.size()); }

// A level's name in both logs, and the syslog priority systemd's journal takes from a "<N>" at
// the start of a line.
struct LevelWords {
  std::string_view name;
  std::string_view journal;
};

// Levels outside the named ones, such as off, fall to NOTSET with the priority of INFO.
LevelWords words_of(spdlog::level::level_enum level) {
  switch (level) {
    case spdlog::level::trace:
    case spdlog::level::debug:
      return {"DEBUG", "<7>"};
    case spdlog::level::info:
      return {"INFO", "<6>"};
    case spdlog::level::warn:
      return {"WARNING", "<4>"};
    case spdlog::level::err:
      return {"ERROR", "<3>"};
    case spdlog::level::critical:
      return {"CRITICAL", "<2>"};
    default:
      return {"NOTSET", "<6>"};
  }
}

// One formatter for both layouts: the file adds the date, milliseconds and logger name; the
// journal's console leads every line with its priority, since the journal reads each line alone.
class LineFormatter final : public spdlog::formatter {
 public:
  LineFormatter(bool file, bool journal) : file_(file), journal_(journal) {}

  void format(const spdlog::details::log_msg& message, spdlog::memory_buf_t& dest) override {
    long milliseconds = 0;
    std::tm local = local_time(message, milliseconds);
    // The longer layout takes 19 characters and a terminator, so it fits. strftime returns the
    // length without the terminator, which bounds the view below.
    char stamp[40];
    std::size_t length = std::strftime(stamp, sizeof stamp, file_ ? "%Y-%m-%d %H:%M:%S" : "%H:%M:%S", &local);
    const std::string_view prefix = journal_ ? words_of(message.level).journal : "";
    append(dest, prefix);
    append(dest, std::string_view(stamp, length));
    if (file_) append(dest, fmt::format(",{:03d}", milliseconds));
    // Padding widens but does not cut: INFO gets three extra spaces, while CRITICAL has eight
    // letters and moves the rest of its line one column right.
    append(dest, fmt::format(" {:<7} ", level_name(message.level)));
    if (file_)
      append(dest, qualified_name(std::string_view(message.logger_name.data(), message.logger_name.size())) + ": ");
    std::string_view payload(message.payload.data(), message.payload.size());
    // Repeats the prefix after each newline inside the message, so an error "a\nb" becomes a "<3>"
    // line ending in a and a second line "<3>b". With an empty prefix the loop does not run and
    // the message goes out whole.
    for (std::size_t newline; !prefix.empty() && (newline = payload.find('\n')) != std::string_view::npos;) {
      append(dest, payload.substr(0, newline + 1));
      append(dest, prefix);
      payload.remove_prefix(newline + 1);
    }
    append(dest, payload);
    append(dest, "\n");
  }

  std::unique_ptr<spdlog::formatter> clone() const override { return std::make_unique<LineFormatter>(file_, journal_); }

 private:
  bool file_;
  bool journal_;
};

}  // namespace

// One lock covers both the look-up and the registration. Without it two threads could both miss a
// name, and the second registration would throw because the name is already taken.
Logger get(const std::string& name) {
  std::lock_guard lock(registry_mutex());
  if (auto existing = spdlog::get(name)) return existing;
  auto logger = std::make_shared<spdlog::logger>(name, shared_sinks());
  logger->set_level(spdlog::level::debug);  // each sink filters by its own level
  // Warnings and worse are flushed at once instead of waiting in a sink's buffer.
  logger->flush_on(spdlog::level::warn);
  spdlog::register_logger(logger);
  return logger;
}

// Replaces the whole list, including the start-up console if it is still there.
void set_sinks(std::vector<spdlog::sink_ptr> sinks) { shared_sinks()->set_sinks(std::move(sinks)); }

void add_sink(spdlog::sink_ptr sink) { shared_sinks()->add_sink(std::move(sink)); }

// Matches by pointer, so the caller must keep the pointer it added.
void remove_sink(const spdlog::sink_ptr& sink) { shared_sinks()->remove_sink(sink); }

std::string_view level_name(spdlog::level::level_enum level) { return words_of(level).name; }

std::string qualified_name(std::string_view name) {
  for (std::string_view package : LIBRARY_PACKAGES) {
    // The package must be the whole name or end at a dot: "vandrel.mqtt" stays as it is, but
    // "vandrelx" becomes "corvale.vandrelx". The size test comes first, so the index is read only
    // when the name is longer.
    if (name.starts_with(package) && (name.size() == package.size() || name[package.size()] == '.')) {
      return std::string(name);
    }
  }
  if (name == "corvale" || name.starts_with("corvale.")) return std::string(name);
  return "corvale." + std::string(name);
}

std::unique_ptr<spdlog::formatter> console_formatter(bool journal) {
  return std::make_unique<LineFormatter>(false, journal);
}

std::unique_ptr<spdlog::formatter> file_formatter() { return std::make_unique<LineFormatter>(true, false); }

bool is_journal_stream(int fd) {
  const char* named = std::getenv("JOURNAL_STREAM");
  struct stat info {};
  if (named == nullptr || ::fstat(fd, &info) != 0) return false;
  unsigned long long device = 0, inode = 0;
  char rest = 0;
  // The extra %c catches trailing text: "8:1234" reads two fields and goes on, "8:1234x" reads
  // three and is refused.
  if (std::sscanf(named, "%llu:%llu%c", &device, &inode, &rest) != 2) return false;
  return device == static_cast<unsigned long long>(info.st_dev) &&
         inode == static_cast<unsigned long long>(info.st_ino);
}

spdlog::level::level_enum console_threshold(bool verbose, const std::optional<std::string>& level) {
  constexpr std::pair<std::string_view, spdlog::level::level_enum> NAMED[] = {{"debug", spdlog::level::debug},
                                                                              {"info", spdlog::level::info},
                                                                              {"warning", spdlog::level::warn},
                                                                              {"error", spdlog::level::err},
                                                                              {"critical", spdlog::level::critical}};
  // The match is exact and case-sensitive. A level that is not in the table is not an error; it
  // falls through to the choice by `verbose`.
  if (level) {
    for (const auto& [name, value] : NAMED) {
      if (name == *level) return value;
    }
  }
  return verbose ? spdlog::level::info : spdlog::level::warn;
}

// The formatter is set before the file is opened. If open() throws, the constructor fails with no
// file held, so nothing is left to close.
RotatingFileSink::RotatingFileSink(std::filesystem::path path, std::size_t max_bytes, int backups)
    : path_(std::move(path)), max_bytes_(max_bytes), backups_(backups) {
  set_formatter_(file_formatter());
  open();
}

RotatingFileSink::~RotatingFileSink() {
  if (file_ != nullptr) std::fclose(file_);
}

void RotatingFileSink::open() {
  file_ = std::fopen(path_.c_str(), "ab");
  if (file_ == nullptr) throw spdlog::spdlog_ex("could not open " + path_.string(), errno);
  std::error_code error;
  // Text from earlier runs counts towards the limit, since the file is opened for appending. A
  // size that cannot be read counts as 0.
  std::uintmax_t size = std::filesystem::file_size(path_, error);
  size_ = error ? 0 : static_cast<std::size_t>(size);
}

void RotatingFileSink::rotate() {
  std::fclose(file_);
  // Cleared so that the destructor does not close the file a second time if open() throws below.
  file_ = nullptr;
  std::error_code ignored;
  auto numbered = [this](int n) { return std::filesystem::path(path_.string() + "." + std::to_string(n)); };
  if (backups_ > 0) {
    // Renaming onto the last number replaces the oldest copy.
    for (int n = backups_ - 1; n >= 1; --n) {
      if (std::filesystem::exists(numbered(n), ignored)) std::filesystem::rename(numbered(n), numbered(n + 1), ignored);
    }
    // Failures are ignored here too: if the file could not be moved, open() goes on appending to
    // it.
    std::filesystem::rename(path_, numbered(1), ignored);
  } else {
    std::filesystem::remove(path_, ignored);
  }
  open();
}

// The base sink calls this with its mutex held, so size_ and file_ need no lock of their own.
void RotatingFileSink::sink_it_(const spdlog::details::log_msg& message) {
  spdlog::memory_buf_t line;
  formatter_->format(message, line);
  // An empty file is never rotated away, even for one line longer than the limit.
  if (size_ > 0 && size_ + line.size() >= max_bytes_) rotate();
  std::fwrite(line.data(), 1, line.size(), file_);
  // Flushing after each line lets someone following the file see it at once, and keeps it if the
  // process later crashes.
  std::fflush(file_);
  size_ += line.size();
}

void RotatingFileSink::flush_() { std::fflush(file_); }

// Lower levels are more talkative, so the minimum of WARNING and INFO is INFO, while a DEBUG
// console takes the file down to DEBUG as well.
Destinations::Destinations(std::ostream& console, spdlog::level::level_enum threshold, bool journal)
    : file_threshold_(std::min(threshold, spdlog::level::info)) {
  // The sink keeps a reference to `console`, so the stream must outlive this object. The second
  // argument flushes after each message.
  auto sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(console, true);
  sink->set_formatter(console_formatter(journal));
  sink->set_level(threshold);
  console_ = sink;
  // The start-up console goes first, so a warning is not printed by both consoles.
  remove_sink(start_up_console());
  add_sink(console_);
}

// Detaches only what this object attached, then restores the start-up console so later warnings
// still have somewhere to go.
Destinations::~Destinations() {
  if (file_) remove_sink(file_);
  remove_sink(console_);
  add_sink(start_up_console());
}

bool Destinations::add_file(const std::filesystem::path& path) {
  // A second call keeps the first file, even when its path differs.
  if (file_) return true;
  try {
    std::error_code ignored;
    // An error here is ignored because opening the file in a missing folder fails anyway and
    // throws.
    std::filesystem::create_directories(path.parent_path(), ignored);
    auto sink = std::make_shared<RotatingFileSink>(path);
    sink->set_level(file_threshold_);
    // Reached only once the file is open, so a failed open leaves file_ null and a later call may
    // try again.
    file_ = sink;
    add_sink(file_);
  } catch (const std::exception&) {
    // Without a file the program runs with the console alone.
  }
  return file_ != nullptr;
}

}  // namespace corvale::log
