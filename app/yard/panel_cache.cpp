/*
 * Holds finished panel bodies in locked tables and backs the battery one with files. A battery
 * lookup tries memory, then the file, whose body enters the table as stale: it can be shown but
 * still counts as due for a recompute. A store goes to memory first and then to the file.
 * Recomputes are bracketed by begin and done, whose marks are kept apart from the entries and
 * survive a clear.
 */
#include "app/yard/panel_cache.h"

#include <fstream>
#include <sstream>
#include <system_error>

#include "app/base/atomic_file.h"
#include "app/base/digest.h"
#include "app/base/log.h"
#include "app/base/num_text.h"

namespace corvale::panel_cache {

std::string faults_key(std::string_view serial) { return "faults|" + std::string(serial); }

std::optional<std::string> Table::cached(const std::string& key) const {
  std::optional<std::pair<Entry, bool>> found = lookup(key);
  if (!found || !found->second) return std::nullopt;
  return std::move(found->first.body);
}

std::optional<std::pair<Table::Entry, bool>> Table::lookup(const std::string& key) const {
  std::lock_guard lock(lock_);
  auto it = entries_.find(key);
  if (it == entries_.end()) return std::nullopt;
  // The limit itself is no longer fresh: with a lifetime of 300 s, an entry aged 299 s is fresh
  // and one aged 300 s is not.
  bool fresh = !it->second.stale && clock_.monotonic() - it->second.at < lifetime_;
  return std::pair{it->second, fresh};
}

void Table::store(const std::string& key, std::string body) {
  std::lock_guard lock(lock_);
  insert_locked(key, Entry{clock_.monotonic(), std::move(body), false});
}

void Table::offer_stale(const std::string& key, std::string body) {
  std::lock_guard lock(lock_);
  // Checked under the same lock as the insert, so a body stored while the caller was reading the
  // disk is not overwritten.
  if (entries_.contains(key)) return;
  insert_locked(key, Entry{clock_.monotonic(), std::move(body), true});
}

void Table::insert_locked(const std::string& key, Entry entry) {
  // The size is tested before inserting, even when the key is already present. With 32 entries a
  // new key makes 33; the next store finds 33, empties the table and leaves one.
  if (entries_.size() > TABLE_LIMIT) entries_.clear();
  entries_.insert_or_assign(key, std::move(entry));
}

void Table::clear() {
  std::lock_guard lock(lock_);
  entries_.clear();
}

std::size_t Table::size() const {
  std::lock_guard lock(lock_);
  return entries_.size();
}

bool Table::begin(const std::string& key) {
  std::lock_guard lock(lock_);
  // Storing a body does not remove the mark. The caller must call done() after a failed recompute
  // too, or later calls for this key keep returning false.
  return refreshing_.insert(key).second;
}

void Table::done(const std::string& key) {
  std::lock_guard lock(lock_);
  refreshing_.erase(key);
}

BatteryCache::BatteryCache(DataDir data_dir, std::string db, Clock& clock)
    : data_dir_(std::move(data_dir)), db_(std::move(db)), clock_(clock), table_(BATTERY_FRESH_S, clock) {}

std::filesystem::path BatteryCache::copy_path(const std::string& serial) const {
  // Hashing the recording together with the serial keeps apart the copies of two recordings that
  // share a data directory.
  std::string tag = digest::sha1_hex(db_ + "|" + serial).substr(0, 16);
  return data_dir_() / std::string(BATTERY_DIR) / (tag + ".json");
}

BatteryCache::Lookup BatteryCache::cached(const std::string& serial) {
  if (auto found = table_.lookup(serial)) return Lookup{std::move(found->first.body), found->second};
  std::optional<std::string> copy = read_copy(serial);
  if (!copy) return {};
  table_.offer_stale(serial, *copy);
  return Lookup{std::move(copy), false};
}

void BatteryCache::store(const std::string& serial, const std::string& body) {
  table_.store(serial, body);
  write_copy(serial, body);
}

std::optional<std::string> BatteryCache::read_copy(const std::string& serial) const {
  try {
    std::filesystem::path path = copy_path(serial);
    std::error_code error;
    std::filesystem::create_directories(path.parent_path(), error);
    if (error) return std::nullopt;
    std::ifstream file(path, std::ios::binary);
    if (!file) return std::nullopt;
    std::ostringstream text;
    text << file.rdbuf();
    std::string content = text.str();
    // The first line is the wall time of the write and the rest is the body. A monotonic time
    // would mean nothing after a restart.
    std::size_t line_end = content.find('\n');
    if (line_end == std::string::npos) return std::nullopt;
    std::optional<double> stored_at = num_text::parse_real(std::string_view(content).substr(0, line_end));
    if (!stored_at) return std::nullopt;
    double age = clock_.wall() - *stored_at;
    std::string body = content.substr(line_end + 1);
    // A negative age means the wall clock now reads earlier than at the write, so the age cannot
    // be judged and the copy is refused.
    if (age < 0 || age > BATTERY_COPY_MAX_AGE_S || body.empty()) return std::nullopt;
    return body;
  } catch (const std::exception& error) {
    log::named<"panels">()->debug("could not read the battery panel from disk: {}", error.what());
    return std::nullopt;
  }
}

void BatteryCache::write_copy(const std::string& serial, const std::string& body) const {
  try {
    std::filesystem::path path = copy_path(serial);
    std::filesystem::create_directories(path.parent_path());
    atomic_file::write(path, num_text::real_to_text(clock_.wall()) + "\n" + body,
                       {.temp_name = path.stem().string() + ".part"});
  } catch (const std::exception& error) {
    log::named<"panels">()->debug("could not keep the battery panel on disk ({})", error.what());
  }
}

}  // namespace corvale::panel_cache
