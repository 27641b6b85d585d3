// The telemetry probe: listens to a transport for a short window and measures what the robot
// publishes (rates per kind, how often a position arrives, RTK fix types, which telemetry columns
// are live, static or absent); format_report prints it as fixed-width text. Probe is safe from any
// thread; run_probe stops the transport however listening ends and fails only when the transport
// fails to start.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/base/clock.h"
#include "app/store/fields.h"
#include "app/transport/transport.h"

namespace corvale::probe {

// Distinct values collected per column; a column that changes more often reports this many.
inline constexpr std::size_t MAX_DISTINCT_VALUES = 256;
// The step in which run_probe waits on the transport.
inline constexpr double LISTEN_STEP_S = 0.25;

// The label of an RTK status value: "no fix", "RTK fixed (Strong)" ... or "unknown".
std::string_view rtk_label(std::int64_t status);

struct TopicStats {
  std::string kind;
  std::int64_t count = 0;
  std::vector<double> intervals;  // seconds between successive messages, by their own timestamps

  // Absent when there are no intervals.
  std::optional<double> median_interval() const;
  std::optional<double> min_interval() const;
  std::optional<double> max_interval() const;
  // 1 / median; 0 when the median is absent or not positive.
  double rate_hz() const;
};

struct RtkCount {
  std::int64_t status = 0;
  std::int64_t count = 0;
  bool operator==(const RtkCount&) const = default;
};

struct ProbeResult {
  double duration = 0;       // seconds of listening, monotonic
  double captured_span = 0;  // last message timestamp minus first: robot time
  std::int64_t total = 0;
  std::vector<TopicStats> topics;  // by kind
  std::int64_t position_samples = 0;
  std::int64_t distinct_positions = 0;  // (x, y) pairs rounded to 3 decimals
  double path_length_m = 0;
  std::vector<double> position_intervals;
  std::vector<RtkCount> rtk_counts;                 // status messages per rtk_status, in the order first seen
  std::map<std::string, std::int64_t> live_fields;  // columns with more than one value: distinct values
  std::vector<std::string> serials;                 // sorted
  std::vector<std::string> missing_fields;          // columns that never had a value, in table order

  // Absent with no position intervals.
  std::optional<double> median_position_interval() const;
  // 1 / median position interval; 0 with no intervals or a median not above 0.
  double position_rate_hz() const;
  // The path is longer than 1 m.
  bool moved() const;
};

// Tallies messages fed to it; observe may run on a transport's thread while another reads.
class Probe {
 public:
  Probe();
  Probe(const Probe&) = delete;
  Probe& operator=(const Probe&) = delete;

  void observe(const transport::Message& message);
  // The tallies so far, with `duration` as the listening time.
  ProbeResult result(double duration = 0) const;

 private:
  void observe_status(const transport::Message& message);

  mutable std::mutex mutex_;
  std::int64_t total_ = 0;
  std::optional<double> first_ts_;
  std::optional<double> last_ts_;
  std::map<std::string, TopicStats> topics_;
  std::map<std::string, double> last_ts_by_kind_;
  std::set<std::string> serials_;
  std::vector<bool> present_;                           // per column, in table order
  std::vector<std::set<fields::FieldValue>> distinct_;  // per column, up to MAX_DISTINCT_VALUES
  std::vector<RtkCount> rtk_counts_;
  std::int64_t position_samples_ = 0;
  std::set<std::pair<double, double>> distinct_positions_;
  std::optional<std::pair<double, double>> last_position_;
  std::optional<double> last_position_ts_;
  double path_length_m_ = 0;
  std::vector<double> position_intervals_;
};

// Starts the transport with a probe as its callback and listens until `seconds` pass on
// the monotonic clock, the transport runs out, or (on the main thread) an interrupt
// arrives; then stops the transport and gives the tallies.
ProbeResult run_probe(transport::Transport& transport, double seconds, Clock& clock = system_clock());

// The verdict on positions: whether a spatial map is possible from this source (about one
// position a second draws a track, one every 30 s only dots).
std::string position_verdict(const ProbeResult& result);

// The report: lines joined by "\n", none at the end.
std::string format_report(const ProbeResult& result);

}  // namespace corvale::probe
