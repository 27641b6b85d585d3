// Getting an alert off this computer and in front of the owner: up to three channels (the screen,
// ntfy push, the owner's own e-mail account) behind one Notifier that fans a message out, keeps a
// failure streak per channel so a channel that keeps failing is announced once, and holds sends
// that failed only because the host had no internet in a small queue retried with doubling
// waits. No channel operation throws to its caller: a failure is a Delivery with a reason. The
// Notifier guards its queue, streaks and last deliveries with its own lock; channel sends (up to
// 10 s on the network) run outside it. Safe from any thread.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "app/base/clock.h"
#include "app/base/json.h"

namespace corvale::notify {

inline constexpr double SEND_TIMEOUT_S = 10.0;
inline constexpr double RETRY_FIRST_S = 60.0;
inline constexpr double RETRY_CAP_S = 900.0;
inline constexpr double RETRY_MAX_AGE_S = 21600.0;
inline constexpr std::size_t RETRY_KEEP = 50;
inline constexpr int BROKEN_AFTER = 3;
inline constexpr std::string_view WAITING_NOTE =
    "no internet at the time; Corvale will send it when the connection is back";
// The host whose DNS lookup tells a network outage from a mistyped server.
inline constexpr std::string_view ONLINE_CHECK_HOST = "dns.google";

struct Delivery {
  std::string channel;
  bool ok = false;
  std::string detail;
  bool operator==(const Delivery&) const = default;
};

class Channel {
 public:
  explicit Channel(std::string name) : name_(std::move(name)) {}
  virtual ~Channel() = default;
  Channel(const Channel&) = delete;
  Channel& operator=(const Channel&) = delete;

  const std::string& name() const { return name_; }
  // A channel without that notion counts as configured.
  virtual bool configured() const { return true; }
  // Never throws for a failure of the channel's own; the Notifier still catches what does.
  virtual Delivery send(const std::string& title, const std::string& body, const std::string& severity) = 0;

 private:
  std::string name_;
};

class ScreenChannel;

// Who asked for a queued send, so the caller can correct what it filed: (serial, rule key,
// raised at).
using Ref = std::tuple<std::string, std::string, double>;

// One delivery waiting for the connection.
struct Pending {
  std::string channel;
  std::string title;
  std::string body;
  std::string severity;
  double at = 0.0;  // first tried
  double next_try = 0.0;
  double wait = RETRY_FIRST_S;
  std::optional<Ref> ref;
};

// {channel, misses, detail} of a channel whose streak reached BROKEN_AFTER.
struct Broken {
  std::string channel;
  int misses = 0;
  std::string detail;
};

// What the owner is told of a broken channel, on the screen and on the pages.
struct Notice {
  std::string title;
  std::string body;
};
Notice broken_notice(const Broken& row);

class Notifier {
 public:
  using OnlineCheck = std::function<bool()>;
  // `online` answers whether the host can reach the internet; null: internet_is_up().
  Notifier(std::vector<std::shared_ptr<Channel>> channels, OnlineCheck online = nullptr, Clock& clock = system_clock());
  Notifier(const Notifier&) = delete;
  Notifier& operator=(const Notifier&) = delete;

  // Every channel in order; with `count`, failures feed the streaks and outages queue the send.
  std::vector<Delivery> send(const std::string& title, const std::string& body, const std::string& severity = "warning",
                             bool count = true, const std::optional<Ref>& ref = std::nullopt,
                             std::optional<double> now = std::nullopt);
  // Sends what is due; the items settled in this pass with their final delivery. The first
  // still-offline failure stops the pass, so an outage costs one lookup per pass.
  std::vector<std::pair<Pending, Delivery>> retry_pending(std::optional<double> now = std::nullopt);
  // Announces each newly broken channel once on the screen channel; the rows announced.
  std::vector<Broken> report_broken_channels();
  std::vector<Broken> broken() const;
  // A test send: neither clears a streak nor queues anything.
  std::vector<Delivery> test();
  // {channels: [{name, configured}], lastDelivery, broken, waiting}
  Json status() const;
  // The first screen channel, or null.
  ScreenChannel* screen() const;
  const std::vector<std::shared_ptr<Channel>>& channels() const { return channels_; }

  // The queue, taken whole, and handed to a notifier built in this one's place, so a settings
  // save while offline loses no waiting alert.
  std::vector<Pending> take_pending();
  void adopt_pending(std::vector<Pending> pending);
  std::size_t waiting() const;

 private:
  std::vector<std::shared_ptr<Channel>> channels_;
  OnlineCheck online_;
  Clock& clock_;
  mutable std::mutex mutex_;
  std::vector<Delivery> last_;
  std::map<std::string, int> streak_;
  std::map<std::string, std::string> why_;
  std::set<std::string> reported_;
  std::vector<Pending> pending_;

  Delivery send_one(Channel& channel, const std::string& title, const std::string& body, const std::string& severity,
                    bool retry);
  Channel* channel_named(const std::string& name) const;
  void queue(Pending item);
  void count_failure(const std::string& channel, const std::string& detail);
  void count_success(const std::string& channel);
  bool is_online();
};

// "corvale-" and 16 lower-case hexadecimal digits from a secure random source: anyone who knows
// a topic can read it.
std::string new_topic();
// White space runs as one space, ends trimmed; plain ASCII as is, anything else one RFC 2047
// encoded word ("=?UTF-8?B?...?="), since HTTP and mail headers carry Latin-1 or ASCII only.
std::string header_safe(std::string_view text);
// The failure text names a network outage rather than a wrong server.
bool is_outage(std::string_view detail);
// A DNS lookup of `host` (port 443) succeeds; nothing is sent.
bool internet_is_up(std::string_view host = ONLINE_CHECK_HOST);
// The body of a send that went late, with the lead line saying when it was raised.
std::string late_body(const std::string& body, double raised_at, double now);

}  // namespace corvale::notify
