/*
 * Counts open connections under one mutex, in total and per client address. Gate::admit raises
 * both counts and returns a Slot that points back at the gate, and the Slot's release lowers them
 * through give_back. A moved-from Slot holds a null gate, so one admission is given back once.
 */
#include "app/web/connection_gate.h"

namespace corvale::connection_gate {

Slot::Slot(Slot&& other) noexcept : gate_(other.gate_), address_(std::move(other.address_)) { other.gate_ = nullptr; }

Slot& Slot::operator=(Slot&& other) noexcept {
  if (this != &other) {
    // The connection held so far goes back first; overwriting gate_ without this would leave it
    // counted.
    release();
    gate_ = other.gate_;
    address_ = std::move(other.address_);
    other.gate_ = nullptr;
  }
  return *this;
}

Slot::~Slot() { release(); }

void Slot::release() {
  if (gate_ != nullptr) gate_->give_back(address_);
  gate_ = nullptr;
}

std::optional<Slot> Gate::admit(const std::string& address) {
  std::lock_guard lock(mutex_);
  if (open_ >= total_) return std::nullopt;
  int& from_address = by_address_[address];
  if (from_address >= per_address_) {
    // The lookup above inserts a zero for a new address, so a per-address ceiling of 0 would leave
    // an entry behind for each refused client.
    if (from_address == 0) by_address_.erase(address);
    return std::nullopt;
  }
  ++from_address;
  ++open_;
  return Slot(this, address);
}

void Gate::give_back(const std::string& address) {
  std::lock_guard lock(mutex_);
  --open_;
  const auto entry = by_address_.find(address);
  if (entry != by_address_.end() && --entry->second <= 0) by_address_.erase(entry);
}

int Gate::open() const {
  std::lock_guard lock(mutex_);
  return open_;
}

int Gate::open_from(const std::string& address) const {
  std::lock_guard lock(mutex_);
  const auto entry = by_address_.find(address);
  return entry == by_address_.end() ? 0 : entry->second;
}

}  // namespace corvale::connection_gate
