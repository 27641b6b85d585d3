#include "app/store/storage_readers.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>

#include "app/base/log.h"
#include "app/base/num_text.h"
#include "app/store/storage_schema.h"

namespace corvale::storage {

// A borrowed connection, given back to the pool when the read ends, however it ends.
class ReadConnections::Lease {
 public:
  explicit Lease(ReadConnections& pool) : pool_(pool), connection_(pool.borrow()) {}
  ~Lease() { pool_.give_back(std::move(connection_)); }
  Lease(const Lease&) = delete;
  Lease& operator=(const Lease&) = delete;
  sqlite::Connection& operator*() { return *connection_; }

 private:
  ReadConnections& pool_;
  std::unique_ptr<sqlite::Connection> connection_;
};

namespace {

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

std::unique_ptr<sqlite::Connection> open_reader(const std::filesystem::path& path) {
  auto connection = std::make_unique<sqlite::Connection>(
      path, sqlite::OpenOptions{.create = false, .busy_timeout_s = READER_BUSY_TIMEOUT_S});
  connection->exec("PRAGMA query_only=ON");
  sqlite3_set_authorizer(connection->handle(), guard_query_only, nullptr);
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

// Runs `read`, logging the statement when it read at least the traced threshold.
template <class F>
void traced(std::string_view sql, F&& read) {
  double threshold_mb = trace_threshold_mb();
  if (threshold_mb <= 0) {
    read();
    return;
  }
  std::int64_t bytes_before = thread_bytes_read();
  auto started = std::chrono::steady_clock::now();
  read();
  double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
  double mb = static_cast<double>(thread_bytes_read() - bytes_before) / 1e6;
  if (mb >= threshold_mb && mb > 0) {
    log::get("storage")->info("read {:.0f} MB in {:.0f} ms: {}", mb, ms, one_line(sql));
  }
}

// `sql` prepared on `connection` at its first use there and kept, reset and bound to `params`.
// Only for a read that ends before the connection reads anything else: a read nested on the
// same connection could be handed the same statement.
sqlite::Statement& kept_statement(sqlite::Connection& connection, std::string_view sql, const sqlite::Params& params) {
  const std::string text(sql);
  if (!connection.is_cached(text) && connection.cached_count() >= STATEMENTS_KEPT) connection.forget_cached();
  sqlite::Statement& statement = connection.cached(text);
  statement.bind_all(params);
  return statement;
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

ReadConnections::ReadConnections(std::filesystem::path path) : path_(std::move(path)) {}

ReadConnections::~ReadConnections() { close(); }

std::unique_ptr<sqlite::Connection> ReadConnections::borrow() {
  {
    std::lock_guard lock(mutex_);
    if (closed_) throw StorageError("the recording store is closed");
    ++borrowed_;
    if (!idle_.empty()) {
      std::unique_ptr<sqlite::Connection> connection = std::move(idle_.back());
      idle_.pop_back();
      return connection;
    }
    ++open_;
  }
  // Opened outside the lock: other reads need not wait for this one's open.
  try {
    return open_reader(path_);
  } catch (...) {
    give_back(nullptr);
    throw;
  }
}

void ReadConnections::give_back(std::unique_ptr<sqlite::Connection> connection) {
  std::unique_ptr<sqlite::Connection> closing;
  {
    std::lock_guard lock(mutex_);
    --borrowed_;
    if (connection && !closed_ && idle_.size() < READERS_KEPT) {
      idle_.push_back(std::move(connection));
    } else {
      closing = std::move(connection);
      --open_;
    }
  }
  closing.reset();
  returned_.notify_all();
}

sqlite::Rows ReadConnections::query(std::string_view sql, const sqlite::Params& params) {
  Lease connection(*this);
  sqlite::Rows rows;
  traced(sql, [&] { rows = kept_statement(*connection, sql, params).all(); });
  return rows;
}

void ReadConnections::each(std::string_view sql, const sqlite::Params& params, const sqlite::RowFn& each) {
  Lease connection(*this);
  // The connection stays borrowed until the last row: a read inside `each` borrows another.
  traced(sql, [&] { kept_statement(*connection, sql, params).each(each); });
}

void ReadConnections::snapshot(const std::function<void(const sqlite::EachRow& each_row)>& reads) {
  Lease lease(*this);
  sqlite::Connection& connection = *lease;
  // A deferred read transaction: the first statement fixes what every later one sees.
  connection.exec("BEGIN");
  try {
    reads([&](std::string_view sql, const sqlite::Params& params, const sqlite::RowFn& each) {
      traced(sql, [&] { connection.each(sql, params, each); });
    });
  } catch (...) {
    try {
      connection.exec("ROLLBACK");
    } catch (const sqlite::Error&) {
      // The read's own failure is the one to report.
    }
    throw;
  }
  connection.exec("COMMIT");
}

void ReadConnections::close() {
  std::vector<std::unique_ptr<sqlite::Connection>> closing;
  {
    std::unique_lock lock(mutex_);
    closed_ = true;
    closing = std::move(idle_);
    idle_.clear();
    open_ -= closing.size();
    // Reads under way finish on their connection, which closes as it comes back.
    returned_.wait(lock, [&] { return borrowed_ == 0; });
  }
}

std::size_t ReadConnections::open_count() {
  std::lock_guard lock(mutex_);
  return open_;
}

}  // namespace corvale::storage
