#include "app/recording/recorder.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <utility>

#include "app/base/log.h"
#include "app/base/stop_signals.h"

namespace corvale::recorder {
namespace {


std::int64_t count_of(const Counts& counts, std::string_view kind) {
  auto found = counts.by_kind.find(std::string(kind));
  return found != counts.by_kind.end() ? found->second : 0;
}

}  // namespace

double RecorderResult::duration() const { return std::max(0.0, ended_at - started_at); }

double RecorderResult::rate() const {
  double seconds = duration();
  return seconds > 0 ? static_cast<double>(total) / seconds : 0.0;
}

Recorder::Recorder(std::shared_ptr<transport::Transport> transport, storage::RecordStore& storage,
                   RecorderOptions options, Clock& clock)
    : transport_(std::move(transport)),
      storage_(storage),
      options_(std::move(options)),
      clock_(clock),
      throttle_(options_.idle_interval_s) {
  if (!transport_) throw ValueError("a recorder needs a transport");
}

RecorderResult Recorder::run(std::optional<double> duration) {
  if (duration && !(std::isfinite(*duration) && *duration >= 0)) {
    throw ValueError("the recording duration must be a number of seconds, 0 or more");
  }
  if (ran_.exchange(true)) throw RecorderError("a recorder records one session only; make a new one");

  // 1. The session, before anything can arrive.
  RecorderResult result;
  result.started_at = clock_.wall();
  std::int64_t session = storage_.start_session(transport_->name(), options_.serial, options_.note);
  {
    std::lock_guard lock(mutex_);
    session_id_ = session;
    open_.store(true);
  }
  last_progress_ = clock_.monotonic();

  // 2-3. Signals (main thread only), the transport and the wait loop.
  std::exception_ptr failure;
  {
    stop_signals::StopSignals signals;
    try {
      transport_->start([this](const transport::Message& message) { on_message(message); });
      wait_loop(duration, signals);
    } catch (...) {
      failure = std::current_exception();
    }
  }  // 4. The replaced handlers are back from here on.
  try {
    transport_->stop();
  } catch (const std::exception& error) {
    log::named<"recorder">()->error("stopping the {} transport failed: {}", transport_->name(), error.what());
  }
  try {
    close_session(session);
  } catch (const std::exception& error) {
    if (!failure) throw;
    log::named<"recorder">()->error("closing session {} failed: {}", session, error.what());
  }
  if (failure) std::rethrow_exception(failure);

  // 5.
  Counts counts = this->counts();
  result.session_id = session;
  result.total = counts.total;
  result.by_kind = std::move(counts.by_kind);
  result.ended_at = clock_.wall();
  return result;
}

void Recorder::wait_loop(std::optional<double> duration, const stop_signals::StopSignals& signals) {
  std::optional<double> deadline;
  if (duration) deadline = clock_.monotonic() + *duration;
  auto stopping = [&] {
    // The handler only raised a flag; stopping is done here, off the signal context.
    if (signals.requested()) stop();
    return stop_.load();
  };
  while (!stopping()) {
    double step = WAIT_STEP_S;
    if (deadline) step = std::clamp(*deadline - clock_.monotonic(), 0.0, WAIT_STEP_S);
    if (transport_->wait(step)) {
      log::named<"recorder">()->info("transport finished");
      return;
    }
    if (deadline && clock_.monotonic() >= *deadline) return;
    log_progress_when_due();
  }
}

void Recorder::log_progress_when_due() {
  double now = clock_.monotonic();
  if (now - last_progress_ < options_.progress_seconds) return;
  last_progress_ = now;
  Counts counts = this->counts();
  log::named<"recorder">()->info("recorded {} messages ({} telemetry, {} heartbeat, {} thinned while idle)", counts.total,
                 count_of(counts, transport::DEVICE_MSG), count_of(counts, transport::HEART_BEAT), skipped_idle());
}

void Recorder::close_session(std::int64_t session_id) {
  std::lock_guard lock(mutex_);
  // A transport thread that outlived stop() finds the session closed and stores nothing.
  open_.store(false);
  storage_.end_session(session_id);
}

void Recorder::on_message(const transport::Message& message) {
  if (!open_.load()) return;
  try {
    // Extracted once: the throttle reads the columns, the store takes them.
    fields::ExtractedRow row = fields::extract_row(message.data());
    if (!throttle_.should_store(message.kind(), message.ts(), row)) return;
    std::lock_guard lock(mutex_);
    if (!open_.load()) return;
    storage_.add(message, std::move(row), *session_id_);
    stored_.total += 1;
    stored_.by_kind[message.kind()] += 1;
  } catch (const std::exception& error) {
    log::named<"recorder">()->error("failed to store message from {}: {}", message.topic(), error.what());
  }
}

Counts Recorder::counts() const {
  std::lock_guard lock(mutex_);
  return counts_locked();
}

// Rows the store accepted and then lost in a failed batch are taken off again. The clamp
// is for rows other writers added to this session (the recorder service's snapshots),
// which the store counts with ours when a batch of both is lost.
Counts Recorder::counts_locked() const {
  Counts counts = stored_;
  if (!session_id_) return counts;
  for (const auto& [kind, lost] : storage_.lost_rows(*session_id_)) {
    auto found = counts.by_kind.find(kind);
    if (found == counts.by_kind.end()) continue;
    std::int64_t taken = std::min(lost, found->second);
    found->second -= taken;
    counts.total -= taken;
    if (found->second == 0) counts.by_kind.erase(found);
  }
  return counts;
}

std::optional<std::int64_t> Recorder::session_id() const {
  std::lock_guard lock(mutex_);
  return session_id_;
}

}  // namespace corvale::recorder
