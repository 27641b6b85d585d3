// The robot's own copies of its yard map: the constants of the pre-edit backups this system
// takes and prunes, and the readings of the robot's backup list the pruning needs. Pure
// functions, safe from any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "app/base/json.h"

namespace terrasculpt {

// Name prefix of the pre-edit backups this system takes and may prune.
inline constexpr std::string_view AUTO_PREFIX = "CV-auto";
// Manual backups the robot holds; at this count no further one fits.
inline constexpr std::size_t MANUAL_CAP = 10;
// Own pre-edit backups left once a new one is taken.
inline constexpr int AUTO_KEEP = 3;

// What the pruning counts in one reading of the list.
struct BackupCount {
  std::size_t manual = 0;          // all but the robot's own rolling backups
  std::vector<corvale::Json> own;  // this system's unprotected ones, oldest first
};

// `protected_ids`: ids compared by value (5 is not "5"); null or empty protects none.
BackupCount count_backups(const corvale::Json& backups, const corvale::Json& protected_ids);

// AUTO_PREFIX, a space and the local time of `epoch_seconds` as "%Y-%m-%d %H:%M".
std::string pre_edit_name(double epoch_seconds);

// The answer of an automatic backup that found every manual slot taken.
corvale::Json skipped_backup();

}  // namespace terrasculpt
