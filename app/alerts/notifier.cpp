/*
 * Fans each alert out to the channels, sorts failures into outages and real misses, and retries or
 * announces them. In a counted send, a failure that reads like an outage and is confirmed by the
 * online check waits in the queue; any other outcome moves or clears the channel's streak. The
 * retry pass works on copies of the due items and then writes its results back to the live queue,
 * while the announcing pass reads the streaks and tells the screen channel. Queue, streaks and
 * last results share one non-recursive mutex, which is released before any channel send or online
 * check.
 */
#include <algorithm>
#include <cmath>

#include "app/alerts/notify.h"
#include "app/alerts/notify_channels.h"
#include "app/base/ascii_text.h"
#include "app/base/log.h"

namespace corvale::notify {
namespace {

const auto& logger() { return log::named<"notify">(); }

std::string label_of(const std::string& channel) {
  if (channel == "email") return "Email";
  if (channel == "ntfy") return "Phone";
  std::string label = channel;
  // The cast matters because toupper is undefined for a negative char. "screen" becomes "Screen".
  if (!label.empty()) label[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(label[0])));
  return label;
}

}  // namespace

Notifier::Notifier(std::vector<std::shared_ptr<Channel>> channels, OnlineCheck online, Clock& clock)
    : channels_(std::move(channels)), online_(std::move(online)), clock_(clock) {}

// A check that throws counts as offline, so the alert is kept for a retry instead of adding to the
// channel's streak.
bool Notifier::is_online() {
  try {
    return online_ ? online_() : internet_is_up();
  } catch (const std::exception& e) {
    logger()->debug("the online check failed: {}", e.what());
    return false;
  }
}

// Turns a thrown std::exception into a failed Delivery, so one channel cannot keep the next ones
// from being tried. `retry` changes only the log text.
Delivery Notifier::send_one(Channel& channel, const std::string& title, const std::string& body,
                            const std::string& severity, bool retry) {
  try {
    return channel.send(title, body, severity);
  } catch (const std::exception& e) {
    if (retry) {
      logger()->error("notification channel {} raised on a retry: {}", channel.name(), e.what());
    } else {
      logger()->error("notification channel {} raised: {}", channel.name(), e.what());
    }
    return Delivery{channel.name(), false, e.what()};
  }
}

Channel* Notifier::channel_named(const std::string& name) const {
  for (const auto& channel : channels_) {
    if (channel->name() == name) return channel.get();
  }
  return nullptr;
}

// The caller must already hold mutex_. Past RETRY_KEEP the oldest entries fall off the front: a
// 51st item pushes out the first.
void Notifier::queue(Pending item) {
  pending_.push_back(std::move(item));
  if (pending_.size() > RETRY_KEEP) pending_.erase(pending_.begin(), pending_.end() - RETRY_KEEP);
}

// Like count_success, this expects the caller to hold mutex_; locking here again would deadlock.
void Notifier::count_failure(const std::string& channel, const std::string& detail) {
  ++streak_[channel];
  why_[channel] = detail.empty() ? "no reason given" : detail;
}

// Clearing reported_ as well lets a later streak of the same channel be announced again.
void Notifier::count_success(const std::string& channel) {
  streak_.erase(channel);
  why_.erase(channel);
  reported_.erase(channel);
}

std::vector<Delivery> Notifier::send(const std::string& title, const std::string& body, const std::string& severity,
                                     bool count, const std::optional<Ref>& ref, std::optional<double> now) {
  std::vector<Delivery> deliveries;
  for (const auto& channel : channels_) {
    deliveries.push_back(send_one(*channel, title, body, severity, false));
  }
  const double stamp = now ? *now : clock_.wall();
  // Asked once per send, and only when some failure looks like an outage.
  std::optional<bool> online;
  if (count) {
    for (auto& delivery : deliveries) {
      if (!delivery.ok && is_outage(delivery.detail)) {
        if (!online) online = is_online();
        if (!*online) {
          std::lock_guard lock(mutex_);
          // The streak stays untouched, since the connection failed and not the channel. The first
          // retry falls due 60 s after `stamp`.
          queue(Pending{delivery.channel, title, body, severity, stamp, stamp + RETRY_FIRST_S, RETRY_FIRST_S, ref});
          delivery.detail = std::string(WAITING_NOTE);
          continue;
        }
      }
      std::lock_guard lock(mutex_);
      if (delivery.ok) {
        count_success(delivery.channel);
      } else {
        count_failure(delivery.channel, delivery.detail);
      }
    }
  }
  std::lock_guard lock(mutex_);
  // Stored after the loop above, so status() shows the waiting note in place of the raw network
  // error.
  last_ = deliveries;
  return deliveries;
}

// Copies the due items under the lock, sends them without it, then takes the lock again to merge.
// An item either settles, and leaves the queue with a final Delivery, or stays with a later
// next_try.
std::vector<std::pair<Pending, Delivery>> Notifier::retry_pending(std::optional<double> when) {
  const double now = when ? *when : clock_.wall();
  std::vector<Pending> due;
  {
    std::lock_guard lock(mutex_);
    for (const auto& item : pending_) {
      if (item.next_try <= now) due.push_back(item);
    }
  }
  std::vector<std::pair<Pending, Delivery>> settled;
  std::vector<Pending> still;  // items that stay queued with a new next_try
  bool down = false;
  for (auto& item : due) {
    // Age is tested first, so an item older than 21600 s is given up even when an earlier one has
    // just shown the connection to be down.
    if (now - item.at > RETRY_MAX_AGE_S) {
      settled.emplace_back(item, Delivery{item.channel, false, "no internet for over 6 hours, so this was never sent"});
      continue;
    }
    if (down) {
      // Not tried in this pass, so its wait is kept and not doubled.
      item.next_try = now + item.wait;
      still.push_back(item);
      continue;
    }
    Channel* channel = channel_named(item.channel);
    if (!channel || !channel->configured()) {
      settled.emplace_back(item,
                           Delivery{item.channel, false, "this channel was switched off before it could be sent"});
      continue;
    }
    Delivery delivery = send_one(*channel, item.title, late_body(item.body, item.at, now), item.severity, true);
    if (delivery.ok) {
      // Whole minutes, rounded down but at least 1: 30 s gives 1, 150 s gives 2.
      const auto minutes = std::max<long long>(1, static_cast<long long>((now - item.at) / 60.0));
      delivery.detail = std::to_string(minutes) + " min late, once the internet was back";
      std::lock_guard lock(mutex_);
      count_success(item.channel);
      settled.emplace_back(item, delivery);
      continue;
    }
    if (is_outage(delivery.detail) && !is_online()) {
      down = true;
      // The waits run 60, 120, 240, 480 and then 900, where doubling would give 960.
      item.wait = std::min(item.wait * 2.0, RETRY_CAP_S);
      item.next_try = now + item.wait;
      still.push_back(item);
      continue;
    }
    {
      std::lock_guard lock(mutex_);
      // A failure that is no outage is final: it counts as one miss and the item is dropped, not
      // queued again.
      count_failure(item.channel, delivery.detail);
    }
    settled.emplace_back(item, delivery);
  }
  // Put the results back into the queue as it is now: a send may have queued more meanwhile.
  const auto same = [](const Pending& a, const Pending& b) {
    // next_try and wait are left out because this pass changes them on its copies; comparing them
    // would leave rescheduled items unmatched.
    return a.channel == b.channel && a.at == b.at && a.title == b.title && a.ref == b.ref && a.body == b.body;
  };
  std::lock_guard lock(mutex_);
  for (const auto& [item, delivery] : settled) {
    auto found = std::find_if(pending_.begin(), pending_.end(), [&](const Pending& p) { return same(p, item); });
    if (found != pending_.end()) pending_.erase(found);
  }
  for (const auto& item : still) {
    auto found = std::find_if(pending_.begin(), pending_.end(), [&](const Pending& p) { return same(p, item); });
    // Only an item still in the queue is updated; one that take_pending() removed in the meantime
    // is not put back.
    if (found != pending_.end()) *found = item;
  }
  return settled;
}

std::vector<Broken> Notifier::broken() const {
  std::lock_guard lock(mutex_);
  std::vector<Broken> rows;
  for (const auto& [channel, misses] : streak_) {  // a map: ordered by channel name
    // Two misses in a row are not listed yet; the third is.
    if (misses < BROKEN_AFTER) continue;
    auto why = why_.find(channel);
    rows.push_back(Broken{channel, misses, why == why_.end() ? "" : why->second});
  }
  return rows;
}

Notice broken_notice(const Broken& row) {
  const std::string label = label_of(row.channel);
  const std::string reason = row.detail.empty() ? "" : " (" + row.detail + ")";
  return Notice{label + " alerts are not being delivered",
                "The last " + std::to_string(row.misses) + " alerts could not be sent" + reason +
                    ". Everything else is still working, but you will not hear about anything by " +
                    ascii_text::lower(label) + " until this is fixed. Check the alert settings."};
}

std::vector<Broken> Notifier::report_broken_channels() {
  ScreenChannel* screen_channel = screen();
  // Returning before the loop leaves reported_ alone, so a channel is not marked as announced when
  // there is no screen to announce it on.
  if (!screen_channel) return {};
  std::vector<Broken> announced;
  for (const auto& row : broken()) {
    {
      std::lock_guard lock(mutex_);
      // Testing and marking are one step under the lock, so two threads cannot both announce the
      // same streak.
      if (!reported_.insert(row.channel).second) continue;
    }
    const Notice notice = broken_notice(row);
    // Sent straight to the channel and not through send(), so the notice changes neither the
    // streaks nor last_.
    screen_channel->send(notice.title, notice.body, "warning");
    announced.push_back(row);
  }
  return announced;
}

// The result still replaces last_, so status() shows the test as the last delivery.
std::vector<Delivery> Notifier::test() {
  return send("Test notification", "If you are reading this, Corvale can reach you. No action needed.", "info", false);
}

Json Notifier::status() const {
  Json channels = Json::array();
  for (const auto& channel : channels_)
    channels.push_back({{"name", channel->name()}, {"configured", channel->configured()}});
  Json last = Json::array();
  Json broken_rows = Json::array();
  // broken() locks mutex_ itself, so it has to finish before the lock below is taken; the other
  // order would deadlock.
  for (const auto& row : broken()) {
    broken_rows.push_back({{"channel", row.channel}, {"misses", row.misses}, {"detail", row.detail}});
  }
  std::lock_guard lock(mutex_);
  for (const auto& delivery : last_) {
    last.push_back({{"channel", delivery.channel}, {"ok", delivery.ok}, {"detail", delivery.detail}});
  }
  return Json{{"channels", channels}, {"lastDelivery", last}, {"broken", broken_rows}, {"waiting", pending_.size()}};
}

ScreenChannel* Notifier::screen() const {
  for (const auto& channel : channels_) {
    if (auto* screen_channel = dynamic_cast<ScreenChannel*>(channel.get())) return screen_channel;
  }
  return nullptr;
}

std::vector<Pending> Notifier::take_pending() {
  std::lock_guard lock(mutex_);
  return std::exchange(pending_, {});
}

// The adopted items go in front of those already queued here, so they are the first to go when the
// total is too long: 30 adopted and 25 own make 55, and the first 5 adopted are dropped.
void Notifier::adopt_pending(std::vector<Pending> pending) {
  std::lock_guard lock(mutex_);
  pending.insert(pending.end(), std::make_move_iterator(pending_.begin()), std::make_move_iterator(pending_.end()));
  pending_ = std::move(pending);
  if (pending_.size() > RETRY_KEEP) pending_.erase(pending_.begin(), pending_.end() - RETRY_KEEP);
}

std::size_t Notifier::waiting() const {
  std::lock_guard lock(mutex_);
  return pending_.size();
}

}  // namespace corvale::notify
