// A way of asking a robot (yard_map::RobotAsk) as a test scripts it: a map answered (no
// areas until answer()), the plan list of one plan named after the fake, or a failure for
// both after fail(); every ask counted with its time-out. Safe from any thread.
#pragma once

#include <atomic>
#include <mutex>
#include <optional>
#include <string>

#include "app/base/errors.h"
#include "app/yard/yard_map.h"

namespace corvale::testing {

class FakeAsk final : public yard_map::RobotAsk {
 public:
  explicit FakeAsk(std::string name) : name_(std::move(name)) {}
  Json fetch_map(const std::string& serial, double timeout) override {
    note(serial, timeout);
    std::lock_guard lock(mutex_);
    if (failure_) throw Error(*failure_);
    return map_;
  }
  Json fetch_plans(const std::string& serial, double timeout) override {
    note(serial, timeout);
    std::lock_guard lock(mutex_);
    if (failure_) throw TimeoutError(*failure_);
    return Json::array({{{"id", 1}, {"name", name_}}});
  }
  void answer(Json map) {
    std::lock_guard lock(mutex_);
    map_ = std::move(map);
    failure_.reset();
  }
  void fail(std::string text) {
    std::lock_guard lock(mutex_);
    failure_ = std::move(text);
  }
  int asks() const { return asks_.load(); }
  double last_timeout() const {
    std::lock_guard lock(mutex_);
    return last_timeout_;
  }

 private:
  void note(const std::string&, double timeout) {
    ++asks_;
    std::lock_guard lock(mutex_);
    last_timeout_ = timeout;
  }
  std::string name_;
  mutable std::mutex mutex_;
  Json map_ = {{"areas", Json::array()}};
  std::optional<std::string> failure_;
  double last_timeout_ = 0;
  std::atomic<int> asks_{0};
};

}  // namespace corvale::testing
