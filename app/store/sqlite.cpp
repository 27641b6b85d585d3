/*
 * Wraps SQLite handles in owning objects and turns failed result codes into exceptions. A
 * Connection opens the handle, and SQL compiled on it becomes a Statement that is bound, stepped
 * and then reset or finalised; query, each and scalar do that whole round for one call, while
 * cached keeps statements for reuse. Transaction sends its BEGIN, COMMIT and ROLLBACK through
 * exec. The process-wide state is a flag and a folder under one mutex: the temporary folder can be
 * set only before the first Connection is constructed, and both routes configure SQLite before
 * using it.
 */
#include "app/store/sqlite.h"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <utility>

namespace corvale::sqlite {
namespace {

// Guards the process-wide temporary folder and the note that a connection exists.
std::mutex& process_mutex() {
  static std::mutex mutex;
  return mutex;
}
bool any_connection_opened = false;
std::filesystem::path temp_folder;

// Called under process_mutex() before this process's first call into SQLite. Nothing reads
// SQLite's memory statistics, and keeping them serialises every allocation of every connection
// on one global mutex; SQLite takes the setting only before it initialises, which any call
// (sqlite3_mprintf too) does on its own.
void configure_before_first_use() {
  static bool configured = false;
  if (configured) return;
  configured = true;
  // SQLite refuses this setting once it is initialised, so it has to precede sqlite3_initialize().
  sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
  sqlite3_initialize();
}

// With a handle, the text and extended code come from the connection's most recent error, so no
// other SQLite call on it may come between the failure and this one. Without a handle only the
// generic text for the code is available.
[[noreturn]] void throw_from(sqlite3* db, int code) {
  std::string message = db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(code);
  int extended = db != nullptr ? sqlite3_extended_errcode(db) : code;
  throw Error(extended, message);
}

// Zero, negative and NaN waits all fail the first test and give 0, which makes SQLite report a
// lock at once. The cap keeps the result inside an int: 2.0e6 seconds becomes 2,000,000,000 ms,
// below the limit of 2,147,483,647. A usual 5.0 becomes 5000.
int busy_milliseconds(double seconds) {
  if (!(seconds > 0)) return 0;
  return static_cast<int>(std::lround(std::min(seconds, 2.0e6) * 1000.0));
}

}  // namespace

bool Error::busy() const {
  // The low byte of an extended code is its primary code: SQLITE_BUSY_SNAPSHOT is 517, and 517 &
  // 0xff is 5, SQLITE_BUSY.
  int primary = code_ & 0xff;
  return primary == SQLITE_BUSY || primary == SQLITE_LOCKED;
}

// ---- Statement ----

Statement::Statement(sqlite3* db, std::string_view sql) : db_(db) {
  // The length is passed because a string_view need not end in a NUL. The tail pointer is not
  // asked for, so only the first statement in the text is compiled; exec() is the one that takes
  // several.
  int code = sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &stmt_, nullptr);
  if (code != SQLITE_OK) {
    // The destructor does not run for an object whose constructor throws, so cleanup happens here;
    // finalising null does nothing.
    sqlite3_finalize(stmt_);
    stmt_ = nullptr;
    throw_from(db, code);
  }
  // Blank or comment-only SQL compiles without error to a null statement.
  if (stmt_ == nullptr) throw Error(SQLITE_MISUSE, "empty SQL statement");
}

Statement::~Statement() { sqlite3_finalize(stmt_); }

Statement::Statement(Statement&& other) noexcept
    : stmt_(std::exchange(other.stmt_, nullptr)), db_(std::exchange(other.db_, nullptr)) {}

Statement& Statement::operator=(Statement&& other) noexcept {
  if (this != &other) {
    // The statement held so far is finalised first, or its handle would leak when overwritten.
    sqlite3_finalize(stmt_);
    stmt_ = std::exchange(other.stmt_, nullptr);
    db_ = std::exchange(other.db_, nullptr);
  }
  return *this;
}

void Statement::fail(int code) const { throw_from(db_, code); }

void Statement::bind(int index, const Value& value) {
  int code = SQLITE_OK;
  const Value::Data& data = value.data();
  // The case numbers are the positions of the alternatives in Value::Data, so reordering that
  // variant means changing this switch too.
  switch (data.index()) {
    case 0:
      code = sqlite3_bind_null(stmt_, index);
      break;
    case 1:
      code = sqlite3_bind_int64(stmt_, index, std::get<std::int64_t>(data));
      break;
    case 2:
      code = sqlite3_bind_double(stmt_, index, std::get<double>(data));
      break;
    case 3: {
      const std::string& text = std::get<std::string>(data);
      // SQLITE_TRANSIENT has SQLite take its own copy, so the Value may be destroyed right after
      // binding, as a temporary is.
      code = sqlite3_bind_text64(stmt_, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
      break;
    }
    default: {
      const std::string& bytes = std::get<Blob>(data).bytes;
      code = sqlite3_bind_blob64(stmt_, index, bytes.data(), bytes.size(), SQLITE_TRANSIENT);
      break;
    }
  }
  if (code != SQLITE_OK) fail(code);
}

void Statement::bind_int64(int index, std::int64_t value) {
  int code = sqlite3_bind_int64(stmt_, index, value);
  if (code != SQLITE_OK) fail(code);
}

void Statement::bind_double(int index, double value) {
  int code = sqlite3_bind_double(stmt_, index, value);
  if (code != SQLITE_OK) fail(code);
}

void Statement::bind_null(int index) {
  int code = sqlite3_bind_null(stmt_, index);
  if (code != SQLITE_OK) fail(code);
}

void Statement::bind_text(int index, std::string_view text) {
  int code = sqlite3_bind_text64(stmt_, index, text.data(), text.size(), SQLITE_STATIC, SQLITE_UTF8);
  if (code != SQLITE_OK) fail(code);
}

void Statement::bind_blob(int index, std::string_view bytes) {
  // A zero-length blob must still be a blob, not null: SQLite wants a non-null pointer.
  const char* data = bytes.data() != nullptr ? bytes.data() : "";
  int code = sqlite3_bind_blob64(stmt_, index, data, bytes.size(), SQLITE_STATIC);
  if (code != SQLITE_OK) fail(code);
}

void Statement::bind_all(const Params& params) {
  // SQLite reads an unbound parameter as NULL without complaint, so a short list would run with
  // wrong data; the count is checked before anything is bound.
  int expected = sqlite3_bind_parameter_count(stmt_);
  if (static_cast<int>(params.size()) != expected) {
    throw Error(SQLITE_RANGE, "the statement takes " + std::to_string(expected) + " parameter(s), " +
                                  std::to_string(params.size()) + " given");
  }
  // The vector counts from 0 and SQLite from 1, so params[0] goes to parameter 1.
  for (std::size_t i = 0; i < params.size(); ++i) bind(static_cast<int>(i) + 1, params[i]);
}

bool Statement::step() {
  int code = sqlite3_step(stmt_);
  if (code == SQLITE_ROW) return true;
  if (code == SQLITE_DONE) return false;
  // The error is on the statement; reset so it can be used again, then report it.
  int extended = sqlite3_extended_errcode(db_);
  // Code and message are copied out before the reset, since further SQLite calls may replace them.
  std::string message = sqlite3_errmsg(db_);
  sqlite3_reset(stmt_);
  throw Error(extended, message);
}

void Statement::reset() {
  // The result is ignored because sqlite3_reset only repeats the error of the last step. A reset
  // alone keeps the bindings; clearing them also drops pointers to bytes that bind_text and
  // bind_blob left with the caller.
  sqlite3_reset(stmt_);
  sqlite3_clear_bindings(stmt_);
}

int Statement::column_count() const { return sqlite3_column_count(stmt_); }

std::string Statement::column_name(int index) const {
  const char* name = sqlite3_column_name(stmt_, index);
  return name != nullptr ? name : "";
}

bool Statement::column_is_null(int index) const { return sqlite3_column_type(stmt_, index) == SQLITE_NULL; }

std::int64_t Statement::column_int64(int index) const { return sqlite3_column_int64(stmt_, index); }

double Statement::column_double(int index) const { return sqlite3_column_double(stmt_, index); }

std::string Statement::column_bytes(int index) const {
  // The pointer is fetched before the size, so the size matches the form the bytes were read in.
  // SQLite returns a null pointer for NULL and for a zero-length blob, and both become an empty
  // string; column_is_null() tells them apart.
  const void* data = sqlite3_column_blob(stmt_, index);
  int size = sqlite3_column_bytes(stmt_, index);
  return data != nullptr ? std::string(static_cast<const char*>(data), static_cast<std::size_t>(size)) : std::string();
}

Value Statement::column(int index) const {
  return RowView(stmt_, column_count()).value(static_cast<std::size_t>(index));
}

Rows Statement::all() {
  int count = column_count();
  std::vector<std::string> names;
  names.reserve(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) names.push_back(column_name(i));
  // One shared name list serves all rows, so a row costs a pointer rather than a copy of every
  // name, and the list lives as long as any row that holds it.
  auto columns = std::make_shared<const Columns>(std::move(names));
  Rows rows;
  RowView view(stmt_, count);
  try {
    while (step()) {
      std::vector<Value> values;
      values.reserve(static_cast<std::size_t>(count));
      for (int i = 0; i < count; ++i) values.push_back(view.value(static_cast<std::size_t>(i)));
      rows.emplace_back(columns, std::move(values));
    }
  } catch (...) {
    // Leaving a half-read statement active could hold its read lock, so it is reset before the
    // exception goes on. The bindings go too, and another run must bind again.
    reset();
    throw;
  }
  reset();
  return rows;
}

void Statement::each(const RowFn& each) {
  // One view over the statement serves every row; a callback that needs data after it returns must
  // copy it out.
  RowView view(stmt_, column_count());
  try {
    while (step()) each(view);
  } catch (...) {
    reset();
    throw;
  }
  reset();
}

void Statement::run() {
  try {
    // The first step may not finish the work when the statement yields rows, so it is stepped to
    // the end and the rows are dropped.
    while (step()) {
    }
  } catch (...) {
    reset();
    throw;
  }
  reset();
}

// ---- Connection ----

Connection::Connection(const std::filesystem::path& path, const OpenOptions& options) {
  int flags = SQLITE_OPEN_NOMUTEX;
  if (options.read_only) {
    flags |= SQLITE_OPEN_READONLY;
  } else {
    flags |= SQLITE_OPEN_READWRITE | (options.create ? SQLITE_OPEN_CREATE : 0);
  }
  {
    // The flag is raised before the open is tried, so even a failed open rules out changing the
    // temporary folder later. The lock covers only this block, not the open itself.
    std::lock_guard lock(process_mutex());
    configure_before_first_use();
    any_connection_opened = true;
  }
  int code = sqlite3_open_v2(path.c_str(), &db_, flags, nullptr);
  if (code != SQLITE_OK) {
    // SQLite usually hands back a handle even when opening fails; it carries the message and still
    // has to be closed.
    std::string message = db_ != nullptr ? sqlite3_errmsg(db_) : sqlite3_errstr(code);
    sqlite3_close_v2(db_);
    db_ = nullptr;
    throw Error(code, path.string() + ": " + message);
  }
  // From here on, result codes returned by calls on this handle are extended ones.
  sqlite3_extended_result_codes(db_, 1);
  set_busy_timeout(options.busy_timeout_s);
}

Connection::~Connection() { close(); }

Connection::Connection(Connection&& other) noexcept
    : db_(std::exchange(other.db_, nullptr)), cache_(std::move(other.cache_)) {}

Connection& Connection::operator=(Connection&& other) noexcept {
  if (this != &other) {
    // Cached statements belong to the old handle, so both go before the new pair moves in.
    close();
    db_ = std::exchange(other.db_, nullptr);
    cache_ = std::move(other.cache_);
  }
  return *this;
}

void Connection::close() {
  cache_.clear();  // statements must be finalised before the handle closes
  // With close_v2, a Statement from prepare() that is still alive keeps the handle usable until it
  // is finalised. Calling close() again is harmless because the pointer is cleared.
  if (db_ != nullptr) sqlite3_close_v2(db_);
  db_ = nullptr;
}

void Connection::exec(std::string_view sql) {
  // sqlite3_exec needs a NUL-terminated string, which a string_view does not promise.
  std::string text(sql);
  char* message = nullptr;
  int code = sqlite3_exec(db_, text.c_str(), nullptr, nullptr, &message);
  if (code != SQLITE_OK) {
    // The message is SQLite's own allocation, so it is copied before being freed.
    std::string what = message != nullptr ? message : sqlite3_errstr(code);
    sqlite3_free(message);
    throw Error(sqlite3_extended_errcode(db_), what);
  }
}

Statement Connection::prepare(std::string_view sql) { return Statement(db_, sql); }

// The exact SQL text is the key, so a difference in spacing prepares a second statement. The map
// holds pointers, so a returned reference survives later insertions, until forget_cached(),
// close() or a move assignment to this connection. Asking for the same SQL again resets the same
// statement and ends a read still in progress on it.
Statement& Connection::cached(const std::string& sql) {
  auto found = cache_.find(sql);
  if (found == cache_.end()) found = cache_.emplace(sql, std::make_unique<Statement>(db_, sql)).first;
  found->second->reset();
  return *found->second;
}

Rows Connection::query(std::string_view sql, const Params& params) {
  Statement statement = prepare(sql);
  statement.bind_all(params);
  return statement.all();
}

void Connection::each(std::string_view sql, const Params& params, const RowFn& each) {
  Statement statement = prepare(sql);
  statement.bind_all(params);
  statement.each(each);
}

Value Connection::scalar(std::string_view sql, const Params& params) {
  Statement statement = prepare(sql);
  statement.bind_all(params);
  // No row and a NULL in the first column both come back as a null Value. Further rows are never
  // read: the local statement is finalised on return.
  if (!statement.step()) return Value();
  return statement.column(0);
}

std::int64_t Connection::changes() const { return sqlite3_changes64(db_); }
std::int64_t Connection::total_changes() const { return sqlite3_total_changes64(db_); }

std::int64_t Connection::last_insert_rowid() const { return sqlite3_last_insert_rowid(db_); }

// SQLite leaves autocommit mode when a BEGIN takes effect and returns to it on commit or rollback.
bool Connection::in_transaction() const { return sqlite3_get_autocommit(db_) == 0; }

void Connection::set_busy_timeout(double seconds) { sqlite3_busy_timeout(db_, busy_milliseconds(seconds)); }

// ---- Transaction ----

Transaction::Transaction(Connection& connection) : connection_(connection) { connection_.exec("BEGIN IMMEDIATE"); }

// An exception leaving a destructor during unwinding would end the program, so a failed ROLLBACK
// is swallowed.
Transaction::~Transaction() {
  if (done_) return;
  try {
    connection_.exec("ROLLBACK");
  } catch (const Error&) {
    // SQLite may already have rolled back (a full disk, an interrupted statement).
  }
}

void Transaction::commit() {
  // If COMMIT throws, for instance on a busy database, done_ stays false and the destructor still
  // rolls back.
  connection_.exec("COMMIT");
  done_ = true;
}

// ---- Process-wide temporary folder ----

bool set_temp_directory_once(const std::filesystem::path& folder) {
  std::lock_guard lock(process_mutex());
  // The first folder set stays: a second call returns false, even with the same path.
  if (any_connection_opened || !temp_folder.empty()) return false;
  configure_before_first_use();
  // SQLite expects this global to point at memory from its own allocator, so the path's buffer
  // cannot be used directly.
  char* copy = sqlite3_mprintf("%s", folder.c_str());
  if (copy == nullptr) return false;
  sqlite3_temp_directory = copy;  // kept for the life of the process, as SQLite expects
  temp_folder = folder;
  return true;
}

std::filesystem::path temp_directory() {
  std::lock_guard lock(process_mutex());
  return temp_folder;
}

}  // namespace corvale::sqlite
