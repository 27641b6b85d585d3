// The periods and limits of the recorder service, and the pure rules by which the
// supervisor decides to rebuild a silent connection or to look for a robot at a new
// address. Constants and pure functions of their arguments; safe from any thread.
#pragma once

#include <optional>
#include <string_view>

namespace corvale::recorder_service {

inline constexpr double QUIET_SECONDS = 60.0;              // silence below which a connected service records
inline constexpr double SNAPSHOT_FIRST_S = 5.0;            // the first snapshot after a start
inline constexpr double SNAPSHOT_INTERVAL_S = 300.0;       // then one per period
inline constexpr double PROGRESS_EVERY_S = 30.0;           // progress loop period
inline constexpr double PROGRESS_FRESH_S = 20.0;           // a working robot this recent is already publishing
inline constexpr double PARKED_PROGRESS_FRESH_S = 300.0;   // the same for a job parked on the dock
inline constexpr double WORKING_REPORT_MAX_AGE_S = 180.0;  // an older job status is not believed
inline constexpr double SAVER_TICK_S = 10.0;               // data saver decision period
inline constexpr double SAVER_WORKING_EVERY_S = 20.0;      // data saver reading period while a job runs
inline constexpr double SAVER_AWAKE_EVERY_S = 120.0;       // the same while awake without a job
inline constexpr double SAVER_PROGRESS_EVERY_S = 120.0;    // data saver progress period
inline constexpr double HEARTBEAT_MAX_AGE_S = 120.0;       // an older heartbeat does not count as awake
inline constexpr double SUPERVISE_INTERVAL_S = 60.0;       // supervisor loop period
inline constexpr double DEAF_AFTER_S = 120.0;              // never heard: rebuilt after this uptime
inline constexpr double SILENT_AFTER_S = 900.0;            // silent this long: rebuilt
inline constexpr double RECONNECT_EVERY_S = 300.0;         // first wait between rebuilds
inline constexpr double RECONNECT_MAX_S = 1800.0;          // ceiling of that wait
inline constexpr double SEARCH_AFTER_S = 90.0;             // first wait before looking for a robot never heard
inline constexpr double REDISCOVER_AFTER_S = 600.0;        // the same for a robot heard before
inline constexpr double REDISCOVER_MAX_S = 1800.0;         // ceiling of the wait between looks

// The health states of a service.
inline constexpr std::string_view STATE_STOPPED = "stopped";
inline constexpr std::string_view STATE_RECORDING = "recording";
inline constexpr std::string_view STATE_WAITING = "waiting";
inline constexpr std::string_view STATE_SEARCHING = "searching";

// min(RECONNECT_EVERY_S * 2^max(0, attempts), RECONNECT_MAX_S): 300, 600, 1200, then 1800 s.
double reconnect_wait(int attempts);

// Whether a running service should be rebuilt. `silence` is seconds since the last message
// (absent: never heard); `since_last` seconds since the last rebuild (absent: none yet).
// `connected` is not consulted: a link that is up and hears nothing needs a rebuild as
// much as one that is down.
bool needs_reconnect(bool connected, std::optional<double> silence, double uptime, std::optional<double> since_last,
                     int attempts);

// min(base * 2^min(max(attempts, 0), 5), REDISCOVER_MAX_S), the base REDISCOVER_AFTER_S for
// a robot heard before (a quiet robot most often sleeps at the same address) and
// SEARCH_AFTER_S for one never heard (its address is most often stale).
double rediscovery_wait(bool heard_ever, int attempts);

// Whether to look for the robot at a new address; `since_last` is seconds since the last look.
bool needs_rediscovery(std::string_view state, std::optional<double> silence, double uptime, int attempts,
                       std::optional<double> since_last);

}  // namespace corvale::recorder_service
