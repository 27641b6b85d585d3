// The census of payload paths that no sample column reads, gathered between flushes and
// folded into `unmapped_fields` with each batch, so the owner can see what a firmware
// sends that the column table misses. Not thread-safe: the store guards it with its
// writer lock. Bounded: noting stops at UNMAPPED_CAP entries until the next flush.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "app/base/json.h"

namespace corvale::storage {

inline constexpr std::size_t UNMAPPED_CAP = 2000;
// The longest value text kept, in characters.
inline constexpr std::size_t UNMAPPED_VALUE_CHARS = 120;

struct CensusEntry {
  double first_seen = 0;
  double last_seen = 0;
  std::int64_t samples = 0;
  std::optional<std::string> last_value;
};

class UnmappedCensus {
 public:
  using Key = std::pair<std::string, std::string>;  // (serial or "", path)

  bool full() const { return entries_.size() >= UNMAPPED_CAP; }
  bool empty() const { return entries_.empty(); }
  void clear() { entries_.clear(); }
  const std::map<Key, CensusEntry>& entries() const { return entries_; }

  // Counts one message carrying `paths` (path -> value) at `ts`.
  void note(std::string_view serial, const std::map<std::string, Json>& paths, double ts);

 private:
  std::map<Key, CensusEntry> entries_;
};

// A value as the census keeps it: the column table's text conversion, cut to
// UNMAPPED_VALUE_CHARS characters (never inside a UTF-8 sequence).
std::optional<std::string> census_text(const Json& value);

}  // namespace corvale::storage
