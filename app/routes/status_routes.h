// GET /api/status, the heartbeat every open page polls: one summary of all recorders, the
// switches a page needs, the page build, and the update, wake-lock and secure-name states;
// and GET /api/notice, the vendor's emergency notice relayed from a cache that is refreshed
// on a "notice" thread at most every 30 s and only while a page asks. Route branches run on
// request threads; the notice cache has its own small lock, never held during a fetch.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "app/base/clock.h"
#include "app/base/json.h"
#include "app/recording/recorders.h"
#include "app/settings/config_live.h"
#include "app/web/routes.h"
#include "app/web/services.h"

namespace corvale::status_routes {

inline constexpr double NOTICE_REFRESH_S = 30.0;
inline constexpr double NOTICE_TIMEOUT_S = 8.0;

// "recording" 3, "waiting" 2, "searching" 1, anything else 0.
int state_rank(std::string_view state);

// The record of all recorders: running, state, connected, host, secondsSinceMessage,
// sessionId, startedAt, elapsed, messages, byKind, error and robots (one entry per recorder
// in table order: its display name among `configured` as `label`, then its status record).
Json combined_status(const recorders::Table& recorders, const std::vector<config::Robot>& robots);

struct NoticeOptions {
  std::string url;  // the vendor's notice endpoint; its path is /api/notice
  // The outbound-call gate: whether the vendor may be asked now.
  std::function<bool()> allowed = [] { return true; };
};

class Notice {
 public:
  explicit Notice(NoticeOptions options, Clock& clock = system_clock());
  // Waits for a fetch under way (at most its time limit).
  ~Notice();
  Notice(const Notice&) = delete;
  Notice& operator=(const Notice&) = delete;

  // The cached notice ({"active": false} until one arrives); starts one background refresh
  // when the last was asked for more than 30 s ago and none is running, never while the
  // endpoint is still a placeholder.
  Json current();
  // Fetches started so far (tests).
  int fetches() const { return fetches_.load(); }
  bool busy() const;

 private:
  void fetch();

  const NoticeOptions options_;
  Clock& clock_;
  mutable std::mutex mutex_;
  Json notice_ = Json{{"active", false}};
  std::optional<double> asked_at_;
  bool busy_ = false;
  std::jthread thread_;
  std::atomic<int> fetches_{0};
};

// What the status route reads of the server.
struct StatusContext {
  const recorders::Table& recorders;
  config::LiveSettings& settings;
  services::Services& services;
  std::filesystem::path data_dir;
  // The recording controls switch of this process (setup complete, not --no-control).
  std::function<bool()> control_enabled;
  // Whether the store holds any yard map.
  std::function<bool()> yard_map;
  // The page template's build token.
  std::function<std::string()> build;
};

// The whole /api/status answer.
Json status_payload(StatusContext& context);

// Registers GET /api/status and GET /api/notice; both must outlive the table.
void register_routes(routes::Table& table, StatusContext& context, Notice& notice);

}  // namespace corvale::status_routes
