/*
 * Keeps keyed recorders in a vector in insertion order, each operation holding the one mutex.
 * Lookups are linear and hand out shared ownership, so a recorder obtained here outlives the
 * removal of its entry. No recorder method is called under the lock.
 */
#include "app/recording/recorders.h"

#include <algorithm>

namespace corvale::recorders {

std::vector<Entry> Table::snapshot() const {
  std::lock_guard lock(mutex_);
  return entries_;
}

std::shared_ptr<Recorder> Table::find(std::string_view key) const {
  std::lock_guard lock(mutex_);
  auto found = std::find_if(entries_.begin(), entries_.end(), [key](const Entry& e) { return e.first == key; });
  return found == entries_.end() ? nullptr : found->second;
}

void Table::add(std::string key, std::shared_ptr<Recorder> recorder) {
  std::lock_guard lock(mutex_);
  // An equal key is appended as well; find and remove then act on the earliest entry.
  entries_.emplace_back(std::move(key), std::move(recorder));
}

std::shared_ptr<Recorder> Table::remove(std::string_view key) {
  std::lock_guard lock(mutex_);
  auto found = std::find_if(entries_.begin(), entries_.end(), [key](const Entry& e) { return e.first == key; });
  if (found == entries_.end()) return nullptr;
  // Moved out before the erase destroys the entry, so the caller receives the table's share.
  auto recorder = std::move(found->second);
  entries_.erase(found);
  return recorder;
}

std::size_t Table::size() const {
  std::lock_guard lock(mutex_);
  return entries_.size();
}

}  // namespace corvale::recorders
