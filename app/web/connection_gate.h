// The listener's ceiling on open connections: at most `total` at once and at most
// `per_address` from one client address. admit() answers a slot that is given back when it is
// destroyed, or nothing when a ceiling is reached. Safe from any thread; the gate must outlive
// every slot it gave out (hold it in a shared_ptr when slots live on detached threads).
#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace corvale::connection_gate {

class Gate;

// One admitted connection; moving it moves the slot.
class Slot {
 public:
  Slot(Slot&& other) noexcept;
  Slot& operator=(Slot&& other) noexcept;
  Slot(const Slot&) = delete;
  Slot& operator=(const Slot&) = delete;
  ~Slot();

 private:
  friend class Gate;
  Slot(Gate* gate, std::string address) : gate_(gate), address_(std::move(address)) {}
  void release();

  Gate* gate_ = nullptr;
  std::string address_;
};

class Gate {
 public:
  Gate(int total, int per_address) : total_(total), per_address_(per_address) {}
  Gate(const Gate&) = delete;
  Gate& operator=(const Gate&) = delete;

  std::optional<Slot> admit(const std::string& address);
  // Slots out now, in all and for one address.
  int open() const;
  int open_from(const std::string& address) const;

 private:
  friend class Slot;
  void give_back(const std::string& address);

  const int total_;
  const int per_address_;
  mutable std::mutex mutex_;
  int open_ = 0;
  std::map<std::string, int, std::less<>> by_address_;
};

}  // namespace corvale::connection_gate
