// The two files the service and the root-side update share in the data directory: the request
// marker the service writes ("requested\n"; only its presence matters) and the result the root
// command writes ({"at", "ok", "message"}, mode 0644). The result is written into a folder the
// service account owns, so it never follows or reuses a name that account could have planted.
// Safe from any thread; nothing here locks.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "app/base/clock.h"

namespace pkgrenew {

inline constexpr const char* MARKER_NAME = "update-requested";
inline constexpr const char* RESULT_NAME = "update-result";

struct Result {
  double at = 0.0;  // seconds since the epoch
  bool ok = false;
  std::string message;
};

std::filesystem::path marker_path(const std::filesystem::path& data_dir);
// Creates the folder when missing and (re)writes the marker; file-system errors reach the
// caller as FileError. Answers the marker's path.
std::filesystem::path request_update(const std::filesystem::path& data_dir);

std::filesystem::path result_path(const std::filesystem::path& data_dir);
// Records one outcome, replacing the last; never fails (a failure is logged at debug level).
void write_result(const std::filesystem::path& data_dir, bool ok, const std::string& message,
                  const corvale::Clock& clock = corvale::system_clock());
// The last outcome, or absent when there is none or it cannot be read (missing, not UTF-8,
// not JSON, not an object). An `at` that is not a number throws ValueError.
std::optional<Result> read_result(const std::filesystem::path& data_dir);

}  // namespace pkgrenew
