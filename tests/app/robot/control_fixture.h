// Test parts for control links: a fake carrier line that logs every command with the time
// it went out and lets the test speak as the robot, and pacing helpers that step a
// FakeClock only while every thread pacing itself on it sleeps, so the watchdog's ticks
// and a caller's pauses interleave by their times alone.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "app/base/protocol.h"
#include "app/robot/control.h"
#include "app/transport/carrier.h"
#include "app/transport/transport.h"
#include "tests/fakes/fake_clock.h"

namespace corvale::control::test {

struct Sent {
  std::string command;
  Json payload;
  double at;  // monotonic time of the publish
};

// Everything the carriers of one link did, and the robot's side of the conversation.
class FakeLine {
 public:
  explicit FakeLine(Clock& clock) : clock_(clock) {}

  transport::CarrierFactory factory();

  // What the robot says, delivered through the current carrier's on-message hook.
  void deliver(const std::string& topic, const Json& body) {
    transport::CarrierHooks hooks;
    transport::Carrier* carrier = nullptr;
    {
      std::lock_guard lock(mutex_);
      hooks = hooks_;
      carrier = carrier_;
    }
    ASSERT_TRUE(hooks.on_message && carrier) << "no carrier is connected";
    hooks.on_message(*carrier, {topic, protocol::encode_command(body, false)});
  }
  void reply(std::string_view command, const Json& data, const Json& state = 0) {
    deliver(protocol::reply_topic(serial), protocol::reply_envelope(command, data, state));
  }
  void grant() { reply(protocol::command::GET_CONTROLLER, Json::object()); }
  void push(const Json& device_msg) { deliver(protocol::device_topic(serial, "DeviceMSG"), device_msg); }

  std::vector<Sent> sent() const {
    std::lock_guard lock(mutex_);
    return sent_;
  }
  std::vector<std::string> names() const {
    std::vector<std::string> names;
    for (const Sent& s : sent()) names.push_back(s.command);
    return names;
  }
  std::vector<Sent> sent_of(std::string_view command) const {
    std::vector<Sent> matching;
    for (const Sent& s : sent()) {
      if (s.command == command) matching.push_back(s);
    }
    return matching;
  }
  void clear() {
    std::lock_guard lock(mutex_);
    sent_.clear();
  }
  std::vector<std::string> subscriptions() const {
    std::lock_guard lock(mutex_);
    return subscriptions_;
  }

  std::string serial = "TESTROBOT0001";
  std::string connect_failure;  // non-empty: connect() raises it
  std::atomic<bool> fail_publish{false};
  std::atomic<int> connects{0};
  std::atomic<int> disconnects{0};

 private:
  friend class FakeCarrier;
  Clock& clock_;
  mutable std::mutex mutex_;
  std::vector<Sent> sent_;
  std::vector<std::string> subscriptions_;
  transport::CarrierHooks hooks_;
  transport::Carrier* carrier_ = nullptr;
};

class FakeCarrier final : public transport::Carrier {
 public:
  explicit FakeCarrier(FakeLine& line) : line_(line) {}

  void set_hooks(transport::CarrierHooks hooks) override { hooks_ = std::move(hooks); }
  void connect(const std::string&, int, int) override {
    ++line_.connects;
    if (!line_.connect_failure.empty()) throw transport::TransportError(line_.connect_failure);
    {
      std::lock_guard lock(line_.mutex_);
      line_.hooks_ = hooks_;
      line_.carrier_ = this;
    }
    if (hooks_.on_connect) hooks_.on_connect(*this, 0);
  }
  void loop_start() override {}
  void subscribe(const std::string& topic, int) override {
    std::lock_guard lock(line_.mutex_);
    line_.subscriptions_.push_back(topic);
  }
  void publish(const std::string& topic, std::string_view payload, int) override {
    if (line_.fail_publish) throw transport::TransportError("The control link to the robot is closed.");
    std::optional<Json> body = protocol::decode_payload(payload);
    std::lock_guard lock(line_.mutex_);
    line_.sent_.push_back({topic.substr(topic.rfind('/') + 1), body.value_or(Json()), line_.clock_.monotonic()});
  }
  void loop_stop() override {}
  void disconnect() override {
    ++line_.disconnects;
    {
      std::lock_guard lock(line_.mutex_);
      if (line_.carrier_ == this) line_.carrier_ = nullptr;
      line_.hooks_ = {};
    }
    if (hooks_.on_disconnect) hooks_.on_disconnect(*this, 0);
  }

 private:
  FakeLine& line_;
  transport::CarrierHooks hooks_;
};

inline transport::CarrierFactory FakeLine::factory() {
  return [this] { return std::make_unique<FakeCarrier>(*this); };
}

// Something the test does at a set time while a paced call runs (the robot's late grant).
struct At {
  double time;
  std::function<void()> action;
};

// Steps the clock whenever `pacers` threads sleep on it. Waiting for them has no short
// limit, since a loaded machine may stall a thread for seconds and stepping early would
// shift its timing; after 30 s the test fails and steps anyway, so a broken link fails the
// test instead of hanging it.
inline void step_when_asleep(testing::FakeClock& clock, std::size_t pacers, std::vector<At>& events,
                             const std::function<bool()>& done) {
  auto waited_since = std::chrono::steady_clock::now();
  while (!done()) {
    bool asleep = clock.sleepers() >= pacers;
    if (!asleep) {
      if (std::chrono::steady_clock::now() - waited_since < std::chrono::seconds(30)) {
        std::this_thread::sleep_for(std::chrono::microseconds(50));
        continue;
      }
      ADD_FAILURE() << "a pacing thread did not go to sleep within 30 s";
    }
    if (!events.empty()) {
      clock.step(events.front().time);
      if (clock.monotonic() >= events.front().time) {
        events.front().action();
        events.erase(events.begin());
      }
    } else {
      clock.step();
    }
    waited_since = std::chrono::steady_clock::now();
  }
}

// Runs `call` on a thread of its own beside the link's watchdog, stepping the clock while
// both sleep, and rethrows what the call raised.
inline void paced(testing::FakeClock& clock, const std::function<void()>& call, std::vector<At> events = {}) {
  std::atomic<bool> done{false};
  std::exception_ptr failure;
  std::thread caller([&] {
    try {
      call();
    } catch (...) {
      failure = std::current_exception();
    }
    done = true;
  });
  step_when_asleep(clock, 2, events, [&] { return done.load(); });
  caller.join();
  if (failure) std::rethrow_exception(failure);
}

// Lets the watchdog alone run until the clock reads `until`.
inline void run_until(testing::FakeClock& clock, double until) {
  std::vector<At> events = {{until, [] {}}};
  step_when_asleep(clock, 1, events, [&] { return events.empty(); });
}

// Closes a link whose watchdog may be halting the robot, stepping the clock meanwhile.
inline void close_paced(testing::FakeClock& clock, RobotControl& link) {
  std::atomic<bool> closed{false};
  std::thread closer([&] {
    link.close();
    closed = true;
  });
  std::vector<At> none;
  step_when_asleep(clock, 1, none, [&] { return closed.load(); });
  closer.join();
}

// A started link on a fake line, its watchdog asleep, the connect's snapshot request cleared.
class ControlTest : public ::testing::Test {
 protected:
  void SetUp() override {
    link.start();
    ASSERT_TRUE(clock.wait_for_sleepers(1));
    start = clock.monotonic();
    line.clear();
  }
  void TearDown() override { close_paced(clock, link); }

  // take_control() answered at once, as a robot that is awake does; the log is cleared.
  void take_control() {
    paced(clock, [&] { link.take_control(); }, {{clock.monotonic(), [&] { line.grant(); }}});
    line.clear();
  }

  testing::FakeClock clock;
  FakeLine line{clock};
  RobotControl link{"192.0.2.10", line.serial, DEFAULT_PORT, line.factory(), clock};
  double start = 0;
};

}  // namespace corvale::control::test
