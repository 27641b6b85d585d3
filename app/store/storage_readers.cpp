#include "app/store/storage_readers.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <unordered_map>

#include "app/base/log.h"
#include "app/base/num_text.h"
#include "app/store/storage_schema.h"

namespace corvale::storage {

struct ReadConnections::Slot {
  std::mutex mutex;  // held while the connection runs a statement, and to close it
  std::optional<sqlite::Connection> connection;
  bool closed = false;
};

namespace {

std::atomic<std::uint64_t> next_store_id{1};

// This thread's connections, by store. Released when the thread ends.
thread_local std::unordered_map<std::uint64_t, std::shared_ptr<ReadConnections::Slot>> thread_slots;

bool equals_ignoring_case(const char* text, std::string_view word) {
  if (text == nullptr) return false;
  std::string_view s(text);
  if (s.size() != word.size()) return false;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(s[i])) != word[i]) return false;
  }
  return true;
}

// query_only is the read-only guarantee, so a statement may not switch it off.
int guard_query_only(void*, int action, const char* name, const char* argument, const char*, const char*) {
  if (action == SQLITE_PRAGMA && argument != nullptr && equals_ignoring_case(name, "query_only")) return SQLITE_DENY;
  return SQLITE_OK;
}

sqlite::Connection open_reader(const std::filesystem::path& path) {
  sqlite::Connection connection(path, sqlite::OpenOptions{.create = false, .busy_timeout_s = READER_BUSY_TIMEOUT_S});
  connection.exec("PRAGMA query_only=ON");
  sqlite3_set_authorizer(connection.handle(), guard_query_only, nullptr);
  return connection;
}

// Bytes this thread has read so far (Linux only; 0 when the counter cannot be read).
std::int64_t thread_bytes_read() {
  std::ifstream io("/proc/self/task/" + std::to_string(gettid()) + "/io");
  std::string key;
  std::int64_t value = 0;
  while (io >> key >> value) {
    if (key == "rchar:") return value;
  }
  return 0;
}

std::string one_line(std::string_view sql) {
  std::string line;
  bool space = false;
  for (char c : sql) {
    if (std::isspace(static_cast<unsigned char>(c))) {
      space = true;
      continue;
    }
    if (space && !line.empty()) line.push_back(' ');
    space = false;
    line.push_back(c);
  }
  return line.substr(0, 160);
}

sqlite::Rows traced(sqlite::Connection& connection, std::string_view sql, const sqlite::Params& params,
                    double threshold_mb) {
  std::int64_t bytes_before = thread_bytes_read();
  auto started = std::chrono::steady_clock::now();
  sqlite::Rows rows = connection.query(sql, params);
  double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
  double mb = static_cast<double>(thread_bytes_read() - bytes_before) / 1e6;
  if (mb >= threshold_mb && mb > 0) {
    log::get("storage")->info("read {:.0f} MB in {:.0f} ms: {}", mb, ms, one_line(sql));
  }
  return rows;
}

}  // namespace

double trace_threshold_mb() {
  static const double threshold = [] {
    const char* text = std::getenv("CORVALE_TRACE_READS");
    if (text == nullptr) return 0.0;
    return std::max(0.0, num_text::parse_real(text).value_or(0.0));
  }();
  return threshold;
}

ReadConnections::ReadConnections(std::filesystem::path path) : id_(next_store_id++), path_(std::move(path)) {}

ReadConnections::~ReadConnections() { close(); }

std::shared_ptr<ReadConnections::Slot> ReadConnections::this_thread_slot() {
  auto found = thread_slots.find(id_);
  if (found != thread_slots.end()) return found->second;
  // Drop what this thread still holds for stores that have closed.
  std::erase_if(thread_slots, [](const auto& entry) {
    std::lock_guard lock(entry.second->mutex);
    return entry.second->closed;
  });
  auto slot = std::make_shared<Slot>();
  {
    std::lock_guard lock(mutex_);
    if (closed_) throw StorageError("the recording store is closed");
    std::erase_if(slots_, [](const std::weak_ptr<Slot>& weak) { return weak.expired(); });
    slots_.push_back(slot);
  }
  thread_slots.emplace(id_, slot);
  return slot;
}

sqlite::Rows ReadConnections::query(std::string_view sql, const sqlite::Params& params) {
  std::shared_ptr<Slot> slot = this_thread_slot();
  std::lock_guard lock(slot->mutex);
  if (slot->closed) throw StorageError("the recording store is closed");
  if (!slot->connection) slot->connection.emplace(open_reader(path_));
  double threshold = trace_threshold_mb();
  if (threshold > 0) return traced(*slot->connection, sql, params, threshold);
  return slot->connection->query(sql, params);
}

void ReadConnections::close() {
  std::vector<std::shared_ptr<Slot>> open;
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
    for (const std::weak_ptr<Slot>& weak : slots_) {
      if (auto slot = weak.lock()) open.push_back(std::move(slot));
    }
    slots_.clear();
  }
  for (const std::shared_ptr<Slot>& slot : open) {
    std::lock_guard lock(slot->mutex);
    slot->connection.reset();
    slot->closed = true;
  }
}

std::size_t ReadConnections::open_count() {
  std::vector<std::shared_ptr<Slot>> live;
  {
    std::lock_guard lock(mutex_);
    for (const std::weak_ptr<Slot>& weak : slots_) {
      if (auto slot = weak.lock()) live.push_back(std::move(slot));
    }
  }
  std::size_t count = 0;
  for (const std::shared_ptr<Slot>& slot : live) {
    std::lock_guard lock(slot->mutex);
    if (slot->connection) ++count;
  }
  return count;
}

}  // namespace corvale::storage
