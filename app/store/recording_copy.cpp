/*
 * Runs SQLite's VACUUM INTO over a short-lived read-only connection, with the target path bound as
 * a parameter so quotes in it need no escaping.
 */
#include "app/store/recording_copy.h"

#include "app/store/sqlite.h"

namespace corvale::storage {

void copy_recording(const std::filesystem::path& database, const std::filesystem::path& copy, double busy_timeout_s) {
  sqlite::Connection connection(database, {.read_only = true, .create = false, .busy_timeout_s = busy_timeout_s});
  sqlite::Statement statement = connection.prepare("VACUUM INTO ?");
  statement.bind(1, copy.string());
  statement.run();
}

}  // namespace corvale::storage
