/*
 * Hands robot replies to the listeners registered for that serial and reply name, and builds the
 * wait for a single reply on top. dispatch() runs PendingReply's listener, which merges the reply
 * and requests the stop that ends wait(); finish() then unregisters and reads the result. The
 * registry's mutex orders the listener's writes before that read.
 */
#include "vandrel/feedback.h"

#include <algorithm>

namespace vandrel {

FeedbackListeners::Id FeedbackListeners::add(std::string_view sn, std::string reply_name, Listener listener) {
  std::lock_guard lock(mutex_);
  // One counter serves all robots, so an id is not given out again after its entry is removed.
  Id id = next_id_++;
  auto list = entries_.find(sn);
  if (list == entries_.end()) list = entries_.emplace(std::string(sn), std::vector<Entry>{}).first;
  list->second.push_back({id, std::move(reply_name), std::move(listener)});
  return id;
}

bool FeedbackListeners::remove(std::string_view sn, Id id) {
  std::lock_guard lock(mutex_);
  auto list = entries_.find(sn);
  if (list == entries_.end()) return false;
  bool removed = std::erase_if(list->second, [id](const Entry& entry) { return entry.id == id; }) > 0;
  // Dropping the empty list keeps the map from collecting serials nobody listens to.
  if (list->second.empty()) entries_.erase(list);
  return removed;
}

void FeedbackListeners::dispatch(std::string_view sn, std::string_view reply_name, const std::string& topic,
                                 const Json& reply) const {
  std::lock_guard lock(mutex_);
  auto list = entries_.find(sn);
  if (list == entries_.end()) return;
  for (const Entry& entry : list->second) {
    if (entry.reply_name == reply_name) entry.listener(topic, reply);
  }
}

std::size_t FeedbackListeners::count(std::string_view sn) const {
  std::lock_guard lock(mutex_);
  auto list = entries_.find(sn);
  return list == entries_.end() ? 0 : list->second.size();
}

PendingReply::PendingReply(FeedbackListeners& listeners, std::string sn, std::string reply_name)
    : listeners_(listeners), sn_(std::move(sn)) {
  // Registered in the body, when all members exist, because the listener may run before add()
  // returns. It holds `this`, so the entry must be gone before the object is.
  id_ = listeners_.add(sn_, std::move(reply_name), [this](const std::string&, const Json& reply) {
    if (!reply.is_object()) return;  // an envelope is an object; anything else answers nothing
    // The merge is one level deep: {"a":1,"b":2} followed by {"b":3} gives {"a":1,"b":3}, while
    // nested objects are replaced whole.
    for (const auto& item : reply.items()) reply_[item.key()] = item.value();
    has_reply_ = true;
    answered_.request_stop();
  });
}

PendingReply::~PendingReply() {
  if (id_) listeners_.remove(sn_, *id_);
}

bool PendingReply::wait(corvale::Clock& clock, double timeout) {
  // The clock's sleep ends early exactly when the stop is requested: here, by the listener.
  return !clock.sleep_for(timeout, answered_.get_token());
}

std::optional<Json> PendingReply::finish() {
  if (id_) {
    listeners_.remove(sn_, *id_);
    // Keeps the destructor, or a second finish(), from removing the entry again.
    id_.reset();
  }
  // The flag is needed because an empty object is also a valid reply.
  if (!has_reply_) return std::nullopt;
  return reply_;
}

}  // namespace vandrel
