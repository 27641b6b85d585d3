/*
 * Keeps the state of a recorder without recording anything. start() and stop() move the running
 * flag and the health state as a recording would, while the setters overwrite single fields and
 * leave the others alone, so a test can also build combinations that start() would not produce.
 * Each call takes the one mutex, which is not recursive.
 */
#include "tests/fakes/fake_recorder.h"

namespace corvale::testing {

FakeRecorder::FakeRecorder(Clock& clock, std::optional<std::string> serial)
    : clock_(clock), serial_(std::move(serial)) {}

bool FakeRecorder::start(const std::optional<std::string>& note) {
  std::lock_guard lock(mutex_);
  ++starts_;
  // Count and note are kept before any refusal, so failed and repeated starts show up in starts()
  // and notes() too.
  notes_.push_back(note);
  // A start while running changes neither the error nor the uptime.
  if (running_) return false;
  // The failure is not used up: each later start fails as well until fail_starts() is given
  // nullopt.
  if (start_failure_) {
    error_ = start_failure_;
    return false;
  }
  running_ = true;
  refused_ = false;
  error_.reset();
  started_at_ = clock_.monotonic();
  health_.state = std::string(recorders::STATE_SEARCHING);
  return true;
}

bool FakeRecorder::stop() {
  std::lock_guard lock(mutex_);
  ++stops_;
  const bool was = running_;
  running_ = false;
  health_.state = std::string(recorders::STATE_STOPPED);
  return was;
}

void FakeRecorder::close() {
  // stop() locks the mutex itself, so it has to return before the lock below is taken. It also
  // adds one to stops().
  stop();
  std::lock_guard lock(mutex_);
  closed_ = true;
}

bool FakeRecorder::running() const {
  std::lock_guard lock(mutex_);
  return running_;
}

bool FakeRecorder::sign_in_refused() const {
  std::lock_guard lock(mutex_);
  // A refusal set during a run stays hidden until the run ends, and a successful start clears it.
  return !running_ && refused_;
}

recorders::Health FakeRecorder::health() const {
  std::lock_guard lock(mutex_);
  return health_;
}

double FakeRecorder::uptime() const {
  std::lock_guard lock(mutex_);
  return running_ ? clock_.monotonic() - started_at_ : 0.0;
}

Json FakeRecorder::status() const {
  std::lock_guard lock(mutex_);
  Json status = status_;
  // These three keys replace the same keys in what set_status() gave.
  status["running"] = running_;
  status["state"] = health_.state;
  status["error"] = error_ ? Json(*error_) : Json(nullptr);
  return status;
}

std::optional<std::string> FakeRecorder::last_error() const {
  std::lock_guard lock(mutex_);
  return error_;
}

void FakeRecorder::set_running(bool running) {
  std::lock_guard lock(mutex_);
  running_ = running;
  // Setting true again restarts the uptime; the health state and the start count stay as they are.
  if (running) started_at_ = clock_.monotonic();
}

void FakeRecorder::set_health(recorders::Health health) {
  std::lock_guard lock(mutex_);
  health_ = std::move(health);
}

void FakeRecorder::set_error(std::optional<std::string> error, bool refused) {
  std::lock_guard lock(mutex_);
  error_ = std::move(error);
  refused_ = refused;
}

void FakeRecorder::set_status(Json status) {
  std::lock_guard lock(mutex_);
  status_ = std::move(status);
}

void FakeRecorder::fail_starts(std::optional<std::string> error) {
  std::lock_guard lock(mutex_);
  start_failure_ = std::move(error);
}

int FakeRecorder::starts() const {
  std::lock_guard lock(mutex_);
  return starts_;
}

int FakeRecorder::stops() const {
  std::lock_guard lock(mutex_);
  return stops_;
}

bool FakeRecorder::closed() const {
  std::lock_guard lock(mutex_);
  return closed_;
}

std::vector<std::optional<std::string>> FakeRecorder::notes() const {
  std::lock_guard lock(mutex_);
  return notes_;
}

std::shared_ptr<transport::Transport> FakeRecorder::transport() const {
  std::lock_guard lock(mutex_);
  return transport_;
}

void FakeRecorder::set_transport(std::shared_ptr<transport::Transport> transport) {
  std::lock_guard lock(mutex_);
  transport_ = std::move(transport);
}

}  // namespace corvale::testing
