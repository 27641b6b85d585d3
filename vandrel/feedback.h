// The one-time reply listeners of one cloud client: per robot, the entries (reply name,
// listener) that the robot's replies on data_feedback are offered to, in registration
// order, and the wait for one reply built on them. Safe from any thread. Listeners run on a
// network thread while the registry's lock is held, so they must neither touch the
// registry nor block: they store the reply and raise a signal, nothing more.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "app/base/clock.h"
#include "app/base/json.h"

namespace vandrel {

using corvale::Json;

class FeedbackListeners {
 public:
  using Listener = std::function<void(const std::string& topic, const Json& reply)>;
  using Id = std::uint64_t;

  FeedbackListeners() = default;
  FeedbackListeners(const FeedbackListeners&) = delete;
  FeedbackListeners& operator=(const FeedbackListeners&) = delete;

  // Appends an entry to the robot's list; the id removes it again.
  Id add(std::string_view sn, std::string reply_name, Listener listener);
  // After this returns the listener is not running and never runs again.
  bool remove(std::string_view sn, Id id);
  // Calls every listener of `sn` whose reply name is `reply_name`, in order, under the lock.
  void dispatch(std::string_view sn, std::string_view reply_name, const std::string& topic, const Json& reply) const;
  // The robot's entries now (none left behind is what callers check).
  std::size_t count(std::string_view sn) const;

 private:
  struct Entry {
    Id id;
    std::string reply_name;
    Listener listener;
  };

  mutable std::mutex mutex_;
  std::map<std::string, std::vector<Entry>, std::less<>> entries_;
  Id next_id_ = 1;
};

// One awaited reply: registered when made, so a reply faster than the command's publish is
// not missed, and removed by finish() or at the latest when the object goes, whatever
// happened between. Every reply of that name from that robot counts, whoever asked; two
// replies merge, the later members replacing the earlier. Used from one thread.
class PendingReply {
 public:
  PendingReply(FeedbackListeners& listeners, std::string sn, std::string reply_name);
  ~PendingReply();
  PendingReply(const PendingReply&) = delete;
  PendingReply& operator=(const PendingReply&) = delete;

  // Waits on `clock` until a reply came or `timeout` seconds passed; true when one came.
  bool wait(corvale::Clock& clock, double timeout);
  // Removes the entry, then gives the reply (absent when none came). Only after the removal
  // is the reply read, as the listener writes it under the registry's lock.
  std::optional<Json> finish();

 private:
  FeedbackListeners& listeners_;
  const std::string sn_;
  std::optional<FeedbackListeners::Id> id_;
  std::stop_source answered_;
  Json reply_ = Json::object();  // written by the listener only
  bool has_reply_ = false;
};

}  // namespace vandrel
