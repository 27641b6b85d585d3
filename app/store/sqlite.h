// A small RAII face over the SQLite C API: a connection, its prepared statements and a
// transaction. A Connection owns its handle and closes it when it goes; it is opened in
// SQLite's multi-thread mode, so each connection must be used by one thread at a time
// (its owner serialises use). Every failure throws sqlite::Error carrying SQLite's code
// and message; busy() tells a lock held elsewhere from every other fault.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

#include "app/base/errors.h"
#include "app/store/sqlite_row.h"
#include "app/store/sqlite_row_view.h"

namespace corvale::sqlite {

class Error : public corvale::Error {
 public:
  Error(int code, const std::string& message) : corvale::Error(message), code_(code) {}
  std::string_view kind() const noexcept override { return "sqlite"; }
  // SQLite's extended result code.
  int code() const { return code_; }
  // The database was busy or locked by another connection: waiting longer may succeed.
  bool busy() const;

 private:
  int code_;
};

class Statement {
 public:
  Statement(sqlite3* db, std::string_view sql);
  ~Statement();
  Statement(Statement&& other) noexcept;
  Statement& operator=(Statement&& other) noexcept;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  // Parameters are numbered from 1, as SQLite numbers them.
  void bind(int index, const Value& value);
  // One number or a null, without building a Value first (the batched writer binds some
  // 160 parameters per row).
  void bind_int64(int index, std::int64_t value);
  void bind_double(int index, double value);
  void bind_null(int index);
  // Binds text or blob bytes without copying them; they must outlive the next step.
  void bind_text(int index, std::string_view text);
  void bind_blob(int index, std::string_view bytes);
  void bind_all(const Params& params);
  // True when a row is ready, false when the statement has finished.
  bool step();
  // Ready to run again, bindings cleared.
  void reset();

  int column_count() const;
  std::string column_name(int index) const;
  Value column(int index) const;
  bool column_is_null(int index) const;
  std::int64_t column_int64(int index) const;
  double column_double(int index) const;
  // Text or blob bytes of the current row.
  std::string column_bytes(int index) const;

  // Steps to the end and returns every row; the statement is reset afterwards.
  Rows all();
  // Steps to the end handing each row to `each` as it comes, nothing kept; reset afterwards,
  // also when `each` throws.
  void each(const RowFn& each);
  // Runs a statement that returns no rows of interest; reset afterwards.
  void run();

 private:
  [[noreturn]] void fail(int code) const;
  sqlite3_stmt* stmt_ = nullptr;
  sqlite3* db_ = nullptr;
};

struct OpenOptions {
  bool read_only = false;       // SQLITE_OPEN_READONLY; the file must exist
  bool create = true;           // create a missing file (read-write only)
  double busy_timeout_s = 5.0;  // how long a statement waits for a lock held elsewhere
};

class Connection {
 public:
  Connection(const std::filesystem::path& path, const OpenOptions& options);
  ~Connection();
  Connection(Connection&& other) noexcept;
  Connection& operator=(Connection&& other) noexcept;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Runs one or more statements that return nothing.
  void exec(std::string_view sql);
  Statement prepare(std::string_view sql);
  // A statement prepared once per connection and kept: reset, bindings cleared.
  Statement& cached(const std::string& sql);
  // Statements kept by cached(), and a way to let them all go (references to them with them).
  std::size_t cached_count() const { return cache_.size(); }
  bool is_cached(const std::string& sql) const { return cache_.contains(sql); }
  void forget_cached() { cache_.clear(); }
  // Every row of one statement with its parameters.
  Rows query(std::string_view sql, const Params& params = {});
  // Every row of one statement handed to `each` as it is read.
  void each(std::string_view sql, const Params& params, const RowFn& each);
  // The first column of the first row, or null when there is none.
  Value scalar(std::string_view sql, const Params& params = {});

  std::int64_t changes() const;
  // Rows changed by every statement since the connection opened.
  std::int64_t total_changes() const;
  std::int64_t last_insert_rowid() const;
  bool in_transaction() const;
  void set_busy_timeout(double seconds);
  sqlite3* handle() const { return db_; }
  void close();

 private:
  sqlite3* db_ = nullptr;
  std::unordered_map<std::string, std::unique_ptr<Statement>> cache_;
};

// BEGIN IMMEDIATE on construction (so a busy database fails here, before any work);
// rolled back on destruction unless commit() ran.
class Transaction {
 public:
  explicit Transaction(Connection& connection);
  ~Transaction();
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;
  void commit();

 private:
  Connection& connection_;
  bool done_ = false;
};

// Points SQLite's temporary files (the copy VACUUM builds) at `folder`, but only when no
// connection has been opened in this process yet: SQLite reads the setting without a
// lock, so it may change only before any connection exists. True when it took effect.
bool set_temp_directory_once(const std::filesystem::path& folder);

// The folder set by set_temp_directory_once, or empty when none was set.
std::filesystem::path temp_directory();

}  // namespace corvale::sqlite
