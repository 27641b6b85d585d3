/*
 * Imitates a transport whose connection, messages, answers and failures are set by the test.
 * start() stores the recorder's callback, deliver() calls it, and the four fetch methods go
 * through ask(). One mutex guards the callback, the tables and the run flags; the condition
 * variable wakes both a held stop() and a blocked wait().
 */
#include "tests/fakes/live_transport.h"

#include <algorithm>
#include <chrono>

namespace corvale::testing {
namespace {

// How long one wait() blocks at most, in real time.
constexpr std::chrono::milliseconds WAIT_SLICE{5};

}  // namespace

LiveTransport::LiveTransport(Clock& clock, std::vector<std::string> serials, std::string name)
    : clock_(clock), serials_(std::move(serials)), name_(std::move(name)) {}

void LiveTransport::set_host(std::optional<std::string> host) {
  std::lock_guard lock(mutex_);
  host_ = std::move(host);
}

void LiveTransport::deliver(const transport::Message& message) {
  transport::OnMessage callback;
  {
    std::lock_guard lock(mutex_);
    // Copied so the callback runs without the mutex and may call back into this object. Before
    // start() it is empty, and the message is only noted as heard.
    callback = on_message_;
  }
  heard_at(message.ts());
  if (callback) callback(message);
}

void LiveTransport::fail_start(std::function<void()> failure) {
  std::lock_guard lock(mutex_);
  start_failure_ = std::move(failure);
}

void LiveTransport::hold_stop() {
  std::lock_guard lock(mutex_);
  stop_held_ = true;
}

void LiveTransport::release_stop() {
  {
    std::lock_guard lock(mutex_);
    stop_held_ = false;
  }
  changed_.notify_all();
}

void LiveTransport::answer(const std::string& question, Json answer) {
  std::lock_guard lock(mutex_);
  // A failure takes precedence in ask(), so it has to be cleared for the new answer to be seen.
  failures_.erase(question);
  answers_[question] = std::move(answer);
}

void LiveTransport::fail(const std::string& question, std::string what) {
  std::lock_guard lock(mutex_);
  failures_[question] = std::move(what);
}

int LiveTransport::asked(const std::string& question) const {
  std::lock_guard lock(mutex_);
  auto found = asked_.find(question);
  return found == asked_.end() ? 0 : found->second;
}

std::vector<bool> LiveTransport::stream_switches() const {
  std::lock_guard lock(mutex_);
  return stream_switches_;
}

void LiveTransport::start(transport::OnMessage on_message) {
  // Counted before the failure runs, so starts() includes attempts that throw.
  ++starts_;
  std::function<void()> failure;
  {
    std::lock_guard lock(mutex_);
    failure = start_failure_;
  }
  // Runs without the mutex, so it may use the levers. If it throws, the callback is not stored and
  // the transport does not count as started.
  if (failure) failure();
  std::lock_guard lock(mutex_);
  on_message_ = std::move(on_message);
  started_ = true;
  streaming_ = stream_.load();
}

void LiveTransport::stop() {
  ++stops_;
  std::unique_lock lock(mutex_);
  // stops() has already gone up here, so a test can see that a held stop was reached before it
  // calls release_stop().
  changed_.wait(lock, [&] { return !stop_held_; });
  finished_ = true;
  streaming_ = false;
  changed_.notify_all();
}

// Returns true once stop() has finished, false when the slice runs out. A timeout of 2 seconds is
// cut to 5 ms; one of 0.0005 seconds truncates to 0 ms, which only checks the flag, as does a
// negative one.
bool LiveTransport::wait(std::optional<double> timeout) {
  auto slice = WAIT_SLICE;
  if (timeout) {
    auto asked = std::chrono::duration<double>(std::max(0.0, *timeout));
    slice = std::min(slice, std::chrono::duration_cast<std::chrono::milliseconds>(asked));
  }
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, slice, [&] { return finished_; });
}

std::optional<std::string> LiveTransport::host() const {
  std::lock_guard lock(mutex_);
  return host_;
}

void LiveTransport::set_stream(bool on) {
  std::lock_guard lock(mutex_);
  stream_switches_.push_back(on);
  stream_ = on;
  // Outside a run only the wish in stream_ changes, and start() picks it up from there.
  if (started_ && !finished_) streaming_ = on;
}

Json LiveTransport::ask(const std::string& question) {
  std::lock_guard lock(mutex_);
  // Counted first, so asked() includes questions that end in a TransportError.
  asked_[question] += 1;
  if (auto failure = failures_.find(question); failure != failures_.end()) {
    throw transport::TransportError(failure->second);
  }
  auto found = answers_.find(question);
  if (found == answers_.end()) throw transport::TransportError("no answer set");
  return found->second;
}

Json LiveTransport::fetch_map(std::string_view, double) { return ask(MAP); }
Json LiveTransport::fetch_device_msg(std::string_view, double) { return ask(STATUS); }
Json LiveTransport::fetch_plans(std::string_view, double) { return ask(PLANS); }
Json LiveTransport::fetch_plan_feedback(std::string_view, double) { return ask(PROGRESS); }

}  // namespace corvale::testing
