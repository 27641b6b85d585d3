// The read side of the recording: a small pool of read-only connections, opened when first
// needed and kept for the life of the store, so a read borrows one that has parsed the schema
// already, whichever thread asks (a request's short-lived thread included), and never queues
// behind the writer. Safe from any thread; after close() a read throws StorageError.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string_view>
#include <vector>

#include "app/store/sqlite.h"

namespace corvale::storage {

inline constexpr double READER_BUSY_TIMEOUT_S = 5.0;
// Idle connections kept for the next reads; more open while more threads read at once, and
// those beyond this close when their read ends. Each holds its own page cache (SQLite's 2 MB
// at most). Enough that the pages polling together do not open and close a connection,
// parsing the schema again, on every other read.
inline constexpr std::size_t READERS_KEPT = 32;
// Statements each connection keeps prepared for query() and each(); past this many different
// texts it lets them all go and starts again, so text built from values cannot grow it for ever.
inline constexpr std::size_t STATEMENTS_KEPT = 64;

class ReadConnections {
 public:
  explicit ReadConnections(std::filesystem::path path);
  ~ReadConnections();
  ReadConnections(const ReadConnections&) = delete;
  ReadConnections& operator=(const ReadConnections&) = delete;

  // Runs one statement on a borrowed connection, prepared there once and kept for the next
  // time. A statement that writes fails (the connection is query-only), and so does one that
  // would switch that off.
  sqlite::Rows query(std::string_view sql, const sqlite::Params& params);
  // The same, each row handed to `each` as it is read; the connection stays borrowed until the
  // last row, so a read inside `each` borrows another.
  void each(std::string_view sql, const sqlite::Params& params, const sqlite::RowFn& each);
  // Runs `reads` on one borrowed connection inside one read transaction: every statement it
  // steps through the function it is handed sees the same committed rows.
  void snapshot(const std::function<void(const sqlite::EachRow& each_row)>& reads);
  // Closes every connection, waiting for reads under way to end.
  void close();
  // How many connections are open, borrowed or idle.
  std::size_t open_count();

 private:
  class Lease;
  std::unique_ptr<sqlite::Connection> borrow();
  void give_back(std::unique_ptr<sqlite::Connection> connection);

  const std::filesystem::path path_;
  std::mutex mutex_;  // guards everything below
  std::condition_variable returned_;
  std::vector<std::unique_ptr<sqlite::Connection>> idle_;
  std::size_t open_ = 0;  // idle and borrowed
  std::size_t borrowed_ = 0;
  bool closed_ = false;
};

// The megabyte threshold of read tracing from CORVALE_TRACE_READS, read once; 0 (off)
// when unset or not a number.
double trace_threshold_mb();

}  // namespace corvale::storage
