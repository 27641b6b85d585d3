// A fixed set of keys, each numbered in the order it was first added, found again by a short
// hash of its ends and one comparison: extraction looks up every top-level key of every
// message here. The keys are views: their texts must outlive the set. Built once, then
// read-only, and safe to read from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace corvale::fields {

class KeyNumbers {
 public:
  // The key's number: the one it already has, or the next.
  std::size_t add(std::string_view key);
  std::optional<std::size_t> find(std::string_view key) const;
  std::size_t size() const { return keys_.size(); }
  std::string_view key(std::size_t number) const { return keys_[number]; }

 private:
  static std::uint64_t hash(std::string_view key);
  std::size_t slot_of(std::string_view key) const;  // its slot, or the empty one it would take
  void rebuild(std::size_t slots);

  std::vector<std::string_view> keys_;  // by number
  // Open addressing over a power-of-two table at most a quarter full: number + 1, 0 when empty.
  std::vector<std::uint32_t> slots_;
};

}  // namespace corvale::fields
