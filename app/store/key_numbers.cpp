/*
 * Numbers keys in order of first use and finds them by linear probing in a hash table. A slot
 * holds a key's number plus one, which leads to the text in keys_, and a zero ends the probe. add
 * grows the table before it fills, which is what guarantees that slot_of stops.
 */
#include "app/store/key_numbers.h"

#include <algorithm>
#include <cstring>

namespace corvale::fields {

// The first and last eight bytes and the length: payload keys differ there ("mower_head_info01"
// and "mower_head_info02"), and two loads cost the same however long the key is.
std::uint64_t KeyNumbers::hash(std::string_view key) {
  std::size_t n = std::min<std::size_t>(key.size(), 8);
  std::uint64_t head = 0;
  std::uint64_t tail = 0;
  if (n > 0) {
    std::memcpy(&head, key.data(), n);
    std::memcpy(&tail, key.data() + key.size() - n, n);
  }
  std::uint64_t h = head * 0x9E3779B97F4A7C15ULL ^ (tail + key.size()) * 0xC2B2AE3D27D4EB4FULL;
  return h ^ (h >> 29);
}

std::size_t KeyNumbers::slot_of(std::string_view key) const {
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t at = hash(key) & mask;; at = (at + 1) & mask) {
    std::uint32_t slot = slots_[at];
    if (slot == 0 || keys_[slot - 1] == key) return at;
  }
}

void KeyNumbers::rebuild(std::size_t slots) {
  slots_.assign(slots, 0);
  for (std::size_t number = 0; number < keys_.size(); ++number) {
    slots_[slot_of(keys_[number])] = static_cast<std::uint32_t>(number + 1);
  }
}

std::size_t KeyNumbers::add(std::string_view key) {
  if (std::optional<std::size_t> known = find(key)) return *known;
  keys_.push_back(key);
  // The new key is already in keys_, so a rebuild places it as well. The first key makes 16 slots;
  // the fifth needs 20 and doubles them to 32.
  if (slots_.size() < 4 * keys_.size())
    rebuild(std::max<std::size_t>(16, 2 * slots_.size()));
  else
    slots_[slot_of(key)] = static_cast<std::uint32_t>(keys_.size());
  return keys_.size() - 1;
}

std::optional<std::size_t> KeyNumbers::find(std::string_view key) const {
  // With no slots, the mask in slot_of would wrap and index out of range.
  if (slots_.empty()) return std::nullopt;
  std::uint32_t slot = slots_[slot_of(key)];
  if (slot == 0) return std::nullopt;
  return slot - 1;
}

}  // namespace corvale::fields
