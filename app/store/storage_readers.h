// The read side of the recording: one read-only connection per reading thread and per store,
// opened on the thread's first query and kept, so pages and loops read the last committed state
// and never queue behind the writer. Safe from any thread; after close() a query throws
// StorageError.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string_view>
#include <vector>

#include "app/store/sqlite.h"

namespace corvale::storage {

inline constexpr double READER_BUSY_TIMEOUT_S = 5.0;

class ReadConnections {
 public:
  // Connections are keyed by this object, not only by the thread, so a thread that reads two
  // recordings (or a later store at a reused address) never reads the wrong file.
  explicit ReadConnections(std::filesystem::path path);
  ~ReadConnections();
  ReadConnections(const ReadConnections&) = delete;
  ReadConnections& operator=(const ReadConnections&) = delete;

  // Runs one statement on this thread's connection. A statement that writes fails
  // (the connection is query-only), and so does one that would switch that off.
  sqlite::Rows query(std::string_view sql, const sqlite::Params& params);
  // Closes every thread's connection.
  void close();
  // How many threads hold an open connection to this store.
  std::size_t open_count();

  struct Slot;  // one thread's connection to this store

 private:
  std::shared_ptr<Slot> this_thread_slot();

  const std::uint64_t id_;
  const std::filesystem::path path_;
  std::mutex mutex_;  // guards slots_ and closed_
  std::vector<std::weak_ptr<Slot>> slots_;
  bool closed_ = false;
};

// The megabyte threshold of read tracing from CORVALE_TRACE_READS, read once; 0 (off)
// when unset or not a number.
double trace_threshold_mb();

}  // namespace corvale::storage
