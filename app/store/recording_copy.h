// A consistent copy of a recording file made through SQLite itself, so the pages of a
// transaction in flight never mix in. Opens its own read-only connection: safe beside the
// running store. Throws sqlite::Error when the copy cannot be made (a busy file past the wait,
// no room); a file already at `copy` is an error too, so the caller clears it first.
#pragma once

#include <filesystem>

namespace corvale::storage {

void copy_recording(const std::filesystem::path& database, const std::filesystem::path& copy, double busy_timeout_s);

}  // namespace corvale::storage
