// The probe's tallies and its listening loop; the report is in probe_report.cpp.
#include "app/recording/probe.h"

#include <algorithm>
#include <cmath>
#include <csignal>
#include <exception>
#include <memory>

#include "app/base/log.h"
#include "app/base/num_text.h"
#include "app/base/stop_signals.h"

namespace corvale::probe {
namespace {


// Takes a copy, so sorting leaves the caller's intervals in order of arrival. {3, 1, 2} gives 2
// and {1, 2, 4, 10} gives 3. The empty case must leave first, since `middle - 1` would wrap
// around.
std::optional<double> median(std::vector<double> values) {
  if (values.empty()) return std::nullopt;
  std::sort(values.begin(), values.end());
  std::size_t middle = values.size() / 2;
  if (values.size() % 2 == 1) return values[middle];
  return (values[middle - 1] + values[middle]) / 2.0;
}

// Column values may be whole or real numbers; any other kind, including no value, gives absent.
std::optional<double> as_real(const fields::FieldValue& value) {
  if (const auto* real = std::get_if<double>(&value)) return *real;
  if (const auto* integer = std::get_if<std::int64_t>(&value)) return static_cast<double>(*integer);
  return std::nullopt;
}

// Message timestamps can repeat or run backwards, so a median of 0 or less is possible and gives a
// rate of 0 instead of a division by zero. A median of 0.5 s gives 2 Hz.
double rate_of(const std::optional<double>& median_interval) {
  return median_interval && *median_interval > 0 ? 1.0 / *median_interval : 0.0;
}

}  // namespace

std::string_view rtk_label(std::int64_t status) {
  switch (status) {
    case 0:
      return "no fix";
    case 1:
      return "single (no correction)";
    case 2:
      return "DGPS";
    case 4:
      return "RTK fixed (Strong)";
    case 5:
      return "RTK float (Medium)";
    default:
      return "unknown";
  }
}

// ---- derived figures ----

std::optional<double> TopicStats::median_interval() const { return median(intervals); }

std::optional<double> TopicStats::min_interval() const {
  // An empty range would make min_element return its end, which must not be dereferenced;
  // max_interval has the same guard.
  if (intervals.empty()) return std::nullopt;
  return *std::min_element(intervals.begin(), intervals.end());
}

std::optional<double> TopicStats::max_interval() const {
  if (intervals.empty()) return std::nullopt;
  return *std::max_element(intervals.begin(), intervals.end());
}

double TopicStats::rate_hz() const { return rate_of(median_interval()); }

std::optional<double> ProbeResult::median_position_interval() const { return median(position_intervals); }

double ProbeResult::position_rate_hz() const { return rate_of(median_position_interval()); }

bool ProbeResult::moved() const { return path_length_m > 1.0; }

// ---- observing ----

Probe::Probe() : present_(fields::FIELD_COLUMNS.size(), false), distinct_(fields::FIELD_COLUMNS.size()) {}

// Holds the lock for the whole message, so a result taken meanwhile sees all of it or none. First
// and last follow the order of arrival, not the smallest and largest timestamp.
void Probe::observe(const transport::Message& message) {
  std::lock_guard lock(mutex_);
  double ts = message.ts();
  total_ += 1;
  if (!first_ts_) first_ts_ = ts;
  last_ts_ = ts;
  TopicStats& topic = topics_[message.kind()];
  topic.kind = message.kind();
  topic.count += 1;
  if (message.serial()) serials_.insert(*message.serial());
  // The first message of a kind only stores its timestamp. Messages at 10.0, 10.5 and 12.0
  // therefore leave two intervals, 0.5 and 1.5.
  auto [previous, first] = last_ts_by_kind_.try_emplace(message.kind(), ts);
  if (!first) {
    topic.intervals.push_back(ts - previous->second);
    previous->second = ts;
  }
  if (message.kind() == transport::DEVICE_MSG) observe_status(message);
}

// Runs with the mutex already held by observe and must not lock it again, as it is not recursive.
void Probe::observe_status(const transport::Message& message) {
  std::vector<fields::FieldValue> row;
  try {
    row = fields::extract_all(message.data());
  } catch (const std::exception& error) {
    // The store refuses such a payload too; it counts as a message and nothing more.
    log::named<"probe">()->debug("a status message from {} has no readable columns: {}", message.topic(), error.what());
    return;
  }
  for (std::size_t i = 0; i < row.size(); ++i) {
    if (std::holds_alternative<std::monostate>(row[i])) continue;
    present_[i] = true;
    // The cap bounds the memory of a column that changes with each message; once it is reached,
    // new values are dropped.
    if (distinct_[i].size() < MAX_DISTINCT_VALUES) distinct_[i].insert(row[i]);
  }
  if (auto status = std::get_if<std::int64_t>(&fields::value_of(row, "rtk_status"))) {
    // A linear search over a vector keeps the statuses in the order first seen, which a map would
    // not.
    auto found = std::find_if(rtk_counts_.begin(), rtk_counts_.end(),
                              [&](const RtkCount& entry) { return entry.status == *status; });
    if (found != rtk_counts_.end()) {
      found->count += 1;
    } else {
      rtk_counts_.push_back({*status, 1});
    }
  }
  std::optional<double> x = as_real(fields::value_of(row, "x"));
  std::optional<double> y = as_real(fields::value_of(row, "y"));
  // A message lacking either coordinate leaves the last position alone, so the next interval and
  // distance span the gap.
  if (!x || !y) return;
  position_samples_ += 1;
  // Only the set of distinct places is rounded: 1.2341 and 1.2344 both count as 1.234. The path
  // below uses the full values, so (0, 0), (3, 4), (3, 4) adds up to 5 m over two intervals.
  distinct_positions_.emplace(num_text::round_half_even(*x, 3), num_text::round_half_even(*y, 3));
  if (last_position_) {
    path_length_m_ += std::hypot(*x - last_position_->first, *y - last_position_->second);
    position_intervals_.push_back(message.ts() - *last_position_ts_);
  }
  last_position_ = std::pair(*x, *y);
  last_position_ts_ = message.ts();
}

ProbeResult Probe::result(double duration) const {
  std::lock_guard lock(mutex_);
  ProbeResult result;
  result.duration = duration;
  // The two timestamps are set together, so testing the first covers both.
  result.captured_span = first_ts_ ? *last_ts_ - *first_ts_ : 0.0;
  result.total = total_;
  for (const auto& [kind, stats] : topics_) result.topics.push_back(stats);
  result.position_samples = position_samples_;
  result.distinct_positions = static_cast<std::int64_t>(distinct_positions_.size());
  result.path_length_m = path_length_m_;
  result.position_intervals = position_intervals_;
  result.rtk_counts = rtk_counts_;
  result.serials.assign(serials_.begin(), serials_.end());
  for (std::size_t i = 0; i < fields::FIELD_COLUMNS.size(); ++i) {
    std::string column(fields::FIELD_COLUMNS[i]);
    if (!present_[i]) result.missing_fields.push_back(column);
    // A column that held exactly one value enters neither list, which is how a static column
    // shows.
    if (distinct_[i].size() > 1) result.live_fields[column] = static_cast<std::int64_t>(distinct_[i].size());
  }
  return result;
}

// ---- listening ----

ProbeResult run_probe(transport::Transport& transport, double seconds, Clock& clock) {
  // Shared with the callback, which a transport thread could run after stop() gave up on it.
  auto probe = std::make_shared<Probe>();
  // Taken before the transport starts, so the time spent starting counts towards the window.
  double started = clock.monotonic();
  std::exception_ptr failure;
  {
    // An operator's interrupt ends the listening early; the report still comes.
    stop_signals::StopSignals signals({SIGINT});
    try {
      transport.start([probe](const transport::Message& message) { probe->observe(message); });
      while (!signals.requested()) {
        double left = seconds - (clock.monotonic() - started);
        // Written as a negation so that a `seconds` that is not a number ends the loop too.
        if (!(left > 0)) break;
        // Short steps let an interrupt be noticed between waits, and the last is cut to fit: 0.6 s
        // is waited as 0.25, 0.25 and about 0.1.
        if (transport.wait(std::min(LISTEN_STEP_S, left))) break;
      }
    } catch (...) {
      // Kept until the transport has been stopped, then thrown again below.
      failure = std::current_exception();
    }
  }
  // Measured before stopping, so a slow shutdown does not lengthen the reported duration.
  double listened = clock.monotonic() - started;
  transport.stop();
  if (failure) std::rethrow_exception(failure);
  return probe->result(listened);
}

}  // namespace corvale::probe
