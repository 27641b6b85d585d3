/*
 * Loads the settings file into a record and saves records without losing what the disk already
 * holds. load() reads with retries, parses and builds; a failure in any of these gives defaults
 * flagged as unreadable, which write_settings refuses to write. A save rereads the file under a
 * process-wide lock, puts back protected values the record lacks, refuses a mass change, rolls the
 * backups and only then replaces the file. The migration in load() and ensure_install_id take the
 * same path.
 */
#include "app/settings/config_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <random>
#include <vector>

#include <openssl/rand.h>

#include "app/base/atomic_file.h"
#include "app/base/errors.h"
#include "app/base/json_text.h"
#include "app/base/log.h"
#include "app/settings/config_migrations.h"
#include "app/settings/config_paths.h"

namespace corvale::config {
namespace fs = std::filesystem;
namespace {

constexpr int kReadAttempts = 5;
constexpr double kRetryStepSeconds = 0.15;
// The file holds the robot account's password: owner only, whatever the umask says.
constexpr mode_t kFileMode = 0600;


// Every save in the process rolls and replaces the same few files; one at a time.
std::mutex& file_mutex() {
  static std::mutex mutex;
  return mutex;
}

// Gives two hex digits per byte, without dashes. The uuid_v4 form writes bytes 6 and 8, so it
// needs at least nine bytes; ensure_install_id asks for 16 and gets 32 digits.
std::string random_hex(std::size_t bytes, bool uuid_v4 = false) {
  std::vector<unsigned char> raw(bytes);
  if (RAND_bytes(raw.data(), static_cast<int>(raw.size())) != 1) {
    std::random_device device;
    for (unsigned char& b : raw) b = static_cast<unsigned char>(device());
  }
  if (uuid_v4) {
    // Only the marker bits are fixed and the rest stay random: 0xB7 in byte 6 becomes 0x47, and
    // 0xF5 in byte 8 becomes 0xB5.
    raw[6] = static_cast<unsigned char>((raw[6] & 0x0F) | 0x40);  // version 4
    raw[8] = static_cast<unsigned char>((raw[8] & 0x3F) | 0x80);  // RFC 4122 variant
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned char b : raw) {
    out += kHex[b >> 4];
    out += kHex[b & 0xF];
  }
  return out;
}

// The mutex covers this process only; a random name keeps another process writing beside the same
// file from picking the same temporary one.
std::string temp_name() { return ".config-" + random_hex(8) + ".tmp"; }

[[noreturn]] void fail(const std::string& what, const fs::path& path, int error) {
  throw FileError(what + " " + path.string() + ": " + std::strerror(error));
}

// The pauses grow: 0.15, 0.30, 0.45 and 0.60 seconds, so a lasting fault holds the caller for
// about 1.5 seconds before the fifth exception goes on to it. A missing file is an empty result,
// not an exception, and returns at once. The empty stop token means no stop request can shorten
// the wait.
std::optional<std::string> read_with_retries(const fs::path& path, const ReadText& read, Clock& clock) {
  for (int attempt = 1;; ++attempt) {
    try {
      return read(path);
    } catch (const std::exception&) {
      if (attempt == kReadAttempts) throw;
    }
    clock.sleep_for(kRetryStepSeconds * attempt, std::stop_token());
  }
}

// The parser quotes the text around a fault, which may be part of a password.
std::string without_quoted_text(std::string message) {
  std::size_t quote = message.find("; last read");
  if (quote != std::string::npos) message.erase(quote);
  return message;
}

Settings unreadable_defaults() {
  Settings defaults;
  defaults.loaded_from_unreadable = true;
  return defaults;
}

std::string shown(const Json& value) {
  return value.is_string() ? value.get<std::string>() : json_text::compact(value);
}

// The document now on disk; missing, unreadable, not JSON or not an object all read as {}.
Json disk_document(const fs::path& target) {
  try {
    auto text = read_text(target);
    if (!text) return Json::object();
    Json document = json_text::parse(*text);
    return document.is_object() ? document : Json::object();
  } catch (const std::exception&) {
    return Json::object();
  }
}

// Acts only where the disk has a value and the record's is empty. A changed password therefore
// passes, while an emptied one comes back unless `clearing` names it. The log gets the field's
// name, never its value.
void keep_protected(const Json& disk, Json& document, const std::set<std::string, std::less<>>& clearing) {
  for (std::string_view field : PROTECTED_FIELDS) {
    std::string key(field);
    auto on_disk = disk.find(key);
    if (on_disk == disk.end() || !detail::is_truthy(*on_disk) || detail::is_truthy(document[key])) continue;
    if (clearing.contains(key)) {
      log::named<"config">()->warn("REMOVING the {}, because this write asked to clear it", key);
      continue;
    }
    log::named<"config">()->warn("keeping the {} already on disk: this write did not carry one and did not ask to clear it", key);
    document[key] = *on_disk;
  }
}

// Runs after keep_protected, which has already restored an id that was merely left out. One still
// empty here was cleared on request and stays so; only a different, filled id is put back.
void keep_install_id(const Json& disk, Json& document) {
  auto on_disk = disk.find("install_id");
  if (on_disk == disk.end() || !detail::is_truthy(*on_disk)) return;
  Json& carried = document["install_id"];
  if (!detail::is_truthy(carried) || carried == *on_disk) return;
  log::named<"config">()->error(
      "refusing to change the install identity from {} to {}: it is minted once and the box certificate is "
      "derived from it; keeping {}",
      shown(*on_disk), shown(carried), shown(*on_disk));
  carried = *on_disk;
}

// Numbers compare by value (1 and 1.0 are the same) and maps whatever their key order.
bool same_value(const Json& a, const Json& b) {
  // Must come before the type check: the same 90 may be held as unsigned when parsed and as signed
  // in the record, and would otherwise look changed.
  if (a.is_number() && b.is_number()) return a == b;
  if (a.type() != b.type()) return false;
  if (a.is_object()) {
    // With equal sizes, finding every key of `a` in `b` proves the key sets match, so no second
    // pass is needed.
    if (a.size() != b.size()) return false;
    return std::all_of(a.items().begin(), a.items().end(), [&](const auto& item) {
      auto other = b.find(item.key());
      return other != b.end() && same_value(item.value(), *other);
    });
  }
  if (a.is_array()) return std::equal(a.begin(), a.end(), b.begin(), b.end(), same_value);
  return a == b;
}

// Looks only at values filled on disk, where false and 0 count as filled, so setting a field that
// was empty never adds to the changes. A key the record no longer has does count. Refusal needs
// both enough filled values and a changed share above WHOLESALE_SHARE; a share exactly at the
// limit passes.
bool refuse_wholesale(const fs::path& target, const Json& disk, const Json& document) {
  std::size_t populated = 0;
  std::vector<std::string> changed;
  for (const auto& item : disk.items()) {
    if (is_empty_value(item.value())) continue;
    ++populated;
    auto now = document.find(item.key());
    if (now == document.end() || !same_value(*now, item.value())) changed.push_back(item.key());
  }
  if (populated < WHOLESALE_FLOOR || static_cast<double>(changed.size()) <= WHOLESALE_SHARE * populated) return false;
  std::sort(changed.begin(), changed.end());
  std::string first;
  for (std::size_t i = 0; i < std::min<std::size_t>(changed.size(), 6); ++i) first += (i ? ", " : "") + changed[i];
  log::named<"config">()->error(
      "refusing to write settings over {}: it would change {} of the {} values already there ({}...). That is a "
      "whole-object overwrite, not an edit. Pass wholesale=True if it is really meant.",
      target.string(), changed.size(), populated, first);
  return true;
}

// The number is appended to the whole file name, so config.json gives config.json.1, the newest
// copy.
fs::path backup_path(const fs::path& target, int n) {
  fs::path path = target;
  path += "." + std::to_string(n);
  return path;
}

// Called after the copy is written, since writing sets a new time; the backup then shows when its
// settings were saved.
void copy_times(const fs::path& from, const fs::path& to) {
  struct stat info {};
  if (::stat(from.c_str(), &info) != 0) return;
  const timespec times[2] = {info.st_atim, info.st_mtim};
  ::utimensat(AT_FDCWD, to.c_str(), times, 0);  // the copy's times are a courtesy, not worth failing for
}

// A broken file never pushes the last good copy out of the rotation.
void roll_backups(const fs::path& target) {
  std::optional<std::string> text;
  try {
    text = read_text(target);
    if (!text) return;
    json_text::parse(*text);
  } catch (const std::exception&) {
    log::named<"config">()->debug("not backing up {}: it is unreadable or not JSON", target.string());
    return;
  }
  try {
    // Goes from the oldest down, so each slot is free before it is filled. Were CONFIG_BACKUPS 3,
    // .2 would replace .3, .1 would become .2, and the current text would then be written as .1.
    for (int n = CONFIG_BACKUPS; n > 1; --n) {
      fs::path newer = backup_path(target, n - 1);
      if (!fs::exists(newer)) continue;
      fs::rename(newer, backup_path(target, n));
      // A rename keeps the file's old mode, so a copy made with wider rights is narrowed here.
      fs::permissions(backup_path(target, n), fs::perms::owner_read | fs::perms::owner_write);
    }
    atomic_file::write(backup_path(target, 1), *text, {.mode = kFileMode, .temp_name = temp_name()});
    copy_times(target, backup_path(target, 1));
  } catch (const std::exception& e) {
    log::named<"config">()->debug("could not keep a backup of {} ({})", target.string(), e.what());
  }
}

// The save itself; false when a guard refused. Throws FileError when writing fails.
bool write_settings(const Settings& record, const fs::path& target, const SaveOptions& options) {
  if (record.loaded_from_unreadable) {
    log::named<"config">()->error(
        "refusing to write settings over {}: they are defaults standing in for a config that could not be read",
        target.string());
    return false;
  }
  // Held from the read of the old file to its replacement; otherwise two saves could check against
  // the same old content and the later one undo the earlier.
  std::lock_guard lock(file_mutex());
  const Json disk = disk_document(target);
  Json document = record.to_dict();
  // With nothing readable on disk there is nothing to compare or restore, so the guards are
  // skipped.
  if (!disk.empty()) {
    keep_protected(disk, document, options.clearing);
    keep_install_id(disk, document);
    if (!options.wholesale && refuse_wholesale(target, disk, document)) return false;
  }
  if (target.has_parent_path()) {
    std::error_code error;
    fs::create_directories(target.parent_path(), error);
    if (error) throw FileError("cannot create " + target.parent_path().string() + ": " + error.message());
  }
  // Has to come before the write, because it reads the old settings from the target itself.
  roll_backups(target);
  atomic_file::write(target, json_text::write(document, {.indent = 2}),
                     {.mode = kFileMode, .sync = true, .temp_name = temp_name()});
  return true;
}

}  // namespace

// Only a file that does not exist gives an empty result; every other failure throws, text that is
// not UTF-8 included. load() relies on this to tell a new install from a file it must not
// overwrite.
std::optional<std::string> read_text(const fs::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return std::nullopt;
    fail("cannot open", path, errno);
  }
  std::string text;
  std::array<char, 65536> buffer;
  for (;;) {
    ssize_t n = ::read(fd, buffer.data(), buffer.size());
    // A signal interrupted the read before any data came; nothing is lost by trying again.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // Saved first because close may change errno.
      int error = errno;
      ::close(fd);
      fail("cannot read", path, error);
    }
    if (n == 0) break;
    text.append(buffer.data(), static_cast<std::size_t>(n));
  }
  ::close(fd);
  if (!json_text::is_utf8(text)) throw FileError(path.string() + " is not UTF-8 text");
  return text;
}

Settings load(const LoadOptions& options) {
  const fs::path path = options.path.value_or(config_path());
  Clock& clock = options.clock != nullptr ? *options.clock : system_clock();
  const ReadText read = options.read ? options.read : ReadText(read_text);
  std::optional<std::string> text;
  try {
    text = read_with_retries(path, read, clock);
  } catch (const std::exception& e) {
    log::named<"config">()->error(
        "{} exists but could not be read ({}). Running on defaults for now and REFUSING to overwrite it, so nothing "
        "in it is lost.",
        path.string(), e.what());
    return unreadable_defaults();
  }
  if (!text) {
    Settings fresh;
    // The field's own default is 0, so an existing file without it still reads as never having had
    // a policy applied.
    fresh.retention_policy = POLICY_VERSION;  // a new install starts on the current policy
    return fresh;
  }
  Json document;
  try {
    document = json_text::parse(*text);
  } catch (const std::exception& e) {
    log::named<"config">()->error(
        "{} is not readable as settings ({}). Running on defaults for now and REFUSING to overwrite it, so it can be "
        "recovered.",
        path.string(), without_quoted_text(e.what()));
    return unreadable_defaults();
  }
  Settings record;
  try {
    record = Settings::from_dict(document);
  } catch (const std::exception& e) {
    log::named<"config">()->error("{} has unexpected contents ({}). Running on defaults for now and REFUSING to overwrite it.",
                    path.string(), e.what());
    return unreadable_defaults();
  }
  // Saved with default options, so every guard applies. If the write is refused or fails, the
  // caller still gets the migrated record, and the next load migrates the unchanged file again.
  if (record.migrated && options.save_migrated) {
    try {
      if (write_settings(record, path, {})) log::named<"config">()->info("migrated {} to the per-core format", path.string());
    } catch (const std::exception& e) {
      log::named<"config">()->debug("could not persist the per-core migration ({})", e.what());
    }
  }
  return record;
}

Settings load(const fs::path& path) { return load(LoadOptions{.path = path}); }

// The returned path does not prove a write: a refused save returns it too and shows only in the
// log, while a failed write throws.
fs::path save(const Settings& record, const SaveOptions& options) {
  const fs::path target = options.path.value_or(config_path());
  write_settings(record, target, options);
  return target;
}

std::string ensure_install_id(Settings& record, const std::optional<fs::path>& path) {
  if (!record.install_id.empty()) return record.install_id;
  // Set before the save, so the record keeps its id even when the write fails.
  record.install_id = random_hex(16, /*uuid_v4=*/true);
  try {
    save(record, {.path = path});
  } catch (const std::exception& e) {
    log::named<"config">()->debug("could not persist the install id ({})", e.what());
  }
  return record.install_id;
}

}  // namespace corvale::config
