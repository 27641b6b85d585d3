// The alert routes: GET /api/alerts (active alerts of the watched robots, the kept history, the
// rules, fault codes and the alert, channel and sign-in settings), GET /api/alerts/history, and
// the POST actions that acknowledge (a wall route, so a wall display can silence an alarm with
// its token), mute, save the alert settings, test the channels, raise a test alert that ends by
// its timer, and make or draw an ntfy topic. Engines change only through their own operations;
// the alert service is read from `services` at every request. What Context names must outlive
// the route table.
#pragma once

#include <functional>

#include "app/base/clock.h"
#include "app/base/one_shots.h"
#include "app/settings/config_live.h"
#include "app/store/storage.h"
#include "app/web/routes.h"
#include "app/web/services.h"

namespace corvale::alert_routes {

inline constexpr double SIMULATE_DEFAULT_S = 60.0;
inline constexpr double SIMULATE_MIN_S = 1.0;
inline constexpr double SIMULATE_MAX_S = 3600.0;
inline constexpr std::size_t HISTORY_LIMIT = 500;
inline constexpr std::size_t RECENT_LIMIT = 25;

// Runs `fire` once, `seconds` from now, on a thread of its own.
using Timer = std::function<void(double seconds, std::function<void()> fire)>;

struct Context {
  config::LiveSettings& settings;
  services::Services& services;
  storage::Storage& store;
  Clock& clock;
  Timer after;
};

// A Timer on `clock` whose threads (named "alert-timer") `owner` stops and joins.
Timer clock_timer(OneShots& owner, Clock& clock);

void register_routes(routes::Table& table, Context& context);

// The alert payload of GET /api/alerts for the watched serials, narrowed to `picked` when it is
// one of them.
Json alerts_payload(Context& context, const std::optional<std::string>& picked);

}  // namespace corvale::alert_routes
