// The recording's file format: the 13 tables, 16 indexes, the triggers that count edited
// samples, pragmas and the rules for opening a file another build wrote. The table and column names are an outside
// interface (every reader passes its own SQL to `query`), so they change only with the
// schema version. open_recording fails with StorageError for a newer file, leaving it
// untouched, and with sqlite::Error for a file that is not a database.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "app/base/errors.h"
#include "app/store/sqlite.h"

namespace corvale::storage {

inline constexpr int SCHEMA_VERSION = 5;
// The write-ahead log is folded back and truncated beyond this size.
inline constexpr std::int64_t WAL_LIMIT_BYTES = 67108864;
// A writer waits this long for a lock held by another connection or process.
inline constexpr double WRITER_BUSY_TIMEOUT_S = 300.0;

// The meta key under which the file counts the samples ever removed or rewritten.
inline constexpr std::string_view EDITS_KEY = "sample_edits";

// A failure of the recording store that SQLite did not report: a newer file, a closed store.
class StorageError : public Error {
 public:
  using Error::Error;
  std::string_view kind() const noexcept override { return "storage"; }
};

// The tables, indexes and triggers in the order they are created.
const std::vector<std::string_view>& table_names();
const std::vector<std::string_view>& index_names();
const std::vector<std::string_view>& trigger_names();

struct OpenedRecording {
  sqlite::Connection writer;
  std::vector<std::string> added_columns;  // FIELDS columns the file lacked, in table order
};

// Creates the folder and the file when missing, switches the file to WAL, creates what
// is missing, raises an older version and adds the sample columns it lacks. `now` is the
// creation time written into a new file's meta.
OpenedRecording open_recording(const std::filesystem::path& path, double busy_timeout_s, double now);

// The columns of `samples` as the file has them, in table order.
std::vector<std::string> sample_columns(sqlite::Connection& connection);

}  // namespace corvale::storage
