// One recording session: a transport's messages, through the idle throttle, into the store under
// one session, until stopped, the transport finishes or the duration runs out. It only listens:
// nothing is ever sent to the robot, and a message that cannot be stored is logged and recording
// goes on. run() blocks its caller and runs once; the other members are safe from any thread.
// The store and the clock must outlive the recorder.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "app/base/clock.h"
#include "app/base/errors.h"
#include "app/recording/throttle.h"
#include "app/store/record_store.h"
#include "app/transport/transport.h"

namespace corvale::stop_signals {
class StopSignals;
}

namespace corvale::recorder {

inline constexpr double PROGRESS_SECONDS = 60.0;
// The longest wait on the transport between looks at the stop flag.
inline constexpr double WAIT_STEP_S = 0.5;

// A recorder asked to do what it cannot (run a second time).
class RecorderError : public Error {
 public:
  using Error::Error;
  std::string_view kind() const noexcept override { return "recorder_error"; }
};

struct RecorderOptions {
  storage::Serial serial = std::nullopt;
  std::optional<std::string> note = std::nullopt;
  double progress_seconds = PROGRESS_SECONDS;             // how often the progress line is logged
  double idle_interval_s = throttle::DEFAULT_INTERVAL_S;  // 0 or less stores everything
};

// Messages stored, in total and per kind.
struct Counts {
  std::int64_t total = 0;
  std::map<std::string, std::int64_t> by_kind;
  bool operator==(const Counts&) const = default;
};

struct RecorderResult {
  std::int64_t session_id = 0;
  std::int64_t total = 0;
  std::map<std::string, std::int64_t> by_kind;
  double started_at = 0;  // wall clock
  double ended_at = 0;
  // ended_at - started_at, never below 0.
  double duration() const;
  // Messages per second; 0 when the duration is 0.
  double rate() const;
};

class Recorder {
 public:
  Recorder(std::shared_ptr<transport::Transport> transport, storage::RecordStore& storage, RecorderOptions options = {},
           Clock& clock = system_clock());
  Recorder(const Recorder&) = delete;
  Recorder& operator=(const Recorder&) = delete;

  // Records until stopped, the transport finishes or `duration` seconds pass (no limit
  // when absent). On the main thread an interrupt or terminate signal stops it cleanly.
  // However it ends, the transport is stopped and the session closed with every queued
  // row written. Throws ValueError for a duration that is negative or not finite and
  // RecorderError on a second call; a failure to open the session comes before the
  // transport starts; a failure of the transport's start is rethrown once the session is closed.
  RecorderResult run(std::optional<double> duration = std::nullopt);
  // Ends run within WAIT_STEP_S.
  void stop() { stop_.store(true); }
  // What the store holds of this session's messages: the rows accepted, less those the
  // store accepted and lost afterwards (a lost batch).
  Counts counts() const;
  std::int64_t skipped_idle() const { return throttle_.skipped(); }
  // The open session, or the closed one after run; absent before run opened it.
  std::optional<std::int64_t> session_id() const;
  const std::shared_ptr<transport::Transport>& transport() const { return transport_; }

 private:
  void on_message(const transport::Message& message);
  void wait_loop(std::optional<double> duration, const stop_signals::StopSignals& signals);
  void log_progress_when_due();
  void close_session(std::int64_t session_id);
  Counts counts_locked() const;

  const std::shared_ptr<transport::Transport> transport_;
  storage::RecordStore& storage_;
  const RecorderOptions options_;
  Clock& clock_;
  throttle::IdleThrottle throttle_;  // used on the transport's thread only
  std::atomic<bool> stop_{false};
  std::atomic<bool> ran_{false};
  std::atomic<bool> open_{false};  // messages are taken only while the session is open
  double last_progress_ = 0;       // monotonic; the run thread only

  mutable std::mutex mutex_;  // the recorder lock: before the store's writer lock, never after
  std::optional<std::int64_t> session_id_;
  Counts stored_;
};

}  // namespace corvale::recorder
