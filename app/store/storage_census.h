// The census of payload paths that no sample column reads, gathered between flushes and
// folded into `unmapped_fields` with each batch, so the owner can see what a firmware
// sends that the column table misses. Not thread-safe: the store guards it with its
// queue lock. Bounded: noting stops at UNMAPPED_CAP entries until the next flush.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/base/json.h"
#include "app/store/fields.h"

namespace corvale::storage {

inline constexpr std::size_t UNMAPPED_CAP = 2000;
// The longest value text kept, in characters.
inline constexpr std::size_t UNMAPPED_VALUE_CHARS = 120;
// Paths learnt from the robots' messages beyond which a take forgets them all, so a firmware
// that names a new key in every message cannot grow the census without end.
inline constexpr std::size_t UNMAPPED_LEARNT_CAP = 4 * UNMAPPED_CAP;

struct CensusEntry {
  double first_seen = 0;
  double last_seen = 0;
  std::int64_t samples = 0;
  std::optional<std::string> last_value;
};

// A value as the census keeps it: the column table's text conversion, cut to
// UNMAPPED_VALUE_CHARS characters (never inside a UTF-8 sequence).
std::optional<std::string> census_text(const Json& value);

class UnmappedCensus {
 public:
  using Key = std::pair<std::string, std::string>;  // (serial or "", path)

  bool full() const { return live_ >= UNMAPPED_CAP; }
  bool empty() const { return live_ == 0; }
  std::size_t size() const { return live_; }
  // Hands over every entry, leaving the census empty (a batch about to be written).
  UnmappedCensus take();
  // Takes back the entries of an earlier take whose batch could not be written yet: their
  // counts and first sightings join the entries noted since, whose later values stay.
  void absorb(UnmappedCensus&& earlier);
  // Hands `each(key, entry)` every entry, in key order.
  template <typename Each>
  void each_entry(Each&& each) const {
    for (const auto& [key, slot] : index_) {
      const Counted& counted = slots_[slot];
      if (!counted.live) continue;
      CensusEntry entry = counted.entry;
      entry.last_value = census_text(counted.last);
      each(key, entry);
    }
  }

  // Counts one message: each of its unmapped paths once, at `ts`, with the value it holds.
  // PayloadError, nothing counted, when the payload is not an object.
  void note(std::string_view serial, const Json& payload, double ts);

 private:
  // Orders as Key's own operator< does, and finds a key from views of its texts, so a path
  // already counted costs no copy of it.
  struct KeyOrder {
    using is_transparent = void;
    using View = std::pair<std::string_view, std::string_view>;
    static View view(const Key& key) { return {key.first, key.second}; }
    static View view(const View& key) { return key; }
    template <typename A, typename B>
    bool operator()(const A& a, const B& b) const {
      return view(a) < view(b);
    }
  };
  struct Counted {
    CensusEntry entry;  // but its last value, which is `last` as text
    // Kept as sent and made text only as the batch is written: most paths are seen in every
    // message of a batch, and a number's text costs more than its copy.
    Json last;
    std::uint64_t message = 0;  // the note that counted it last: a path spelled twice counts once
    bool live = false;          // noted since the last take
  };
  // One step of the walk of a robot's latest message, with the slot of a reported path. A
  // robot sends the same keys in the same order message after message, so the next one is
  // compared with these steps instead of being walked and its paths looked up again.
  struct Step {
    std::string key;
    fields::UnmappedKind kind;
    fields::UnmappedStep::Step step;
    std::size_t slot = 0;
  };
  struct Sighting {
    std::size_t slot;
    const Json* value;
  };
  bool follows(const Json& object, const std::vector<Step>& steps, std::size_t& at);
  void walk(std::string_view serial, const Json& payload, double ts);
  std::size_t slot_of(std::string_view serial, std::string_view path);
  void count(std::size_t slot, const Json& value, double ts);

  // Slots keep their places across takes (the steps name them): a take empties them in place.
  std::vector<Counted> slots_;
  std::map<Key, std::size_t, KeyOrder> index_;
  std::map<std::string, std::vector<Step>, std::less<>> steps_;  // by serial
  std::vector<Sighting> sightings_;                               // of the message being followed
  std::size_t live_ = 0;
  std::uint64_t notes_ = 0;
};

}  // namespace corvale::storage
