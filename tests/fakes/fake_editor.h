// A map editor for the scheduler's tests: the robot's plans, no-go zones and own schedules held
// in memory, every write logged, a failure of any operation on demand, and a plan read that can
// be held back until the test lets it go. call() stands in for the editor session (one call at a
// time). Only read_plans, read_nogozones, set_nogozone_enabled and disable_all_schedules are
// held; every other operation throws TerrasculptError. Safe from any thread.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "app/base/errors.h"
#include "app/yard/map_editor.h"
#include "tests/fakes/unheld_editor.h"

namespace corvale::testing {

class FakeEditorError : public Error {
 public:
  using Error::Error;
  std::string_view kind() const noexcept override { return "fake_editor_error"; }
};

class FakeEditor final : public UnheldEditor {
 public:
  Json read_plans() override {
    std::unique_lock lock(mutex_);
    ++plan_reads_;
    changed_.notify_all();
    changed_.wait(lock, [this] { return !hold_plans_; });
    fail_if_asked("read_plans");
    return plans_;
  }
  Json read_nogozones() override {
    std::lock_guard lock(mutex_);
    ++zone_reads_;
    fail_if_asked("read_nogozones");
    return zones_;
  }
  Json set_nogozone_enabled(const Json& id, bool enabled, const Json& = nullptr) override {
    std::lock_guard lock(mutex_);
    fail_if_asked("set_nogozone_enabled");
    for (Json& zone : zones_) {
      if (zone.value("id", Json()) != id) continue;
      const bool changed = zone.value("enable", false) != enabled;
      zone["enable"] = enabled;
      writes_.push_back("zone " + id.dump() + (enabled ? " on" : " off"));
      return Json{{"id", id}, {"enable", enabled}, {"changed", changed}};
    }
    throw FakeEditorError("No no-go zone with id " + id.dump() + ".");
  }
  Json disable_all_schedules() override {
    std::lock_guard lock(mutex_);
    fail_if_asked("disable_all_schedules");
    Json off = Json::array();
    for (auto& [id, on] : schedules_) {
      if (on) off.push_back(id);
      on = false;
    }
    writes_.push_back(serial_ + ": schedules off");
    return Json{{"turnedOff", off}, {"total", schedules_.size()}};
  }

  std::size_t writes_sent() const override {
    std::lock_guard lock(mutex_);
    return writes_.size();
  }

  // The session's call: the editor of `serial`, under one lock per fake.
  map_editor::Call call() {
    return [this](const std::string& serial, const map_editor::Work& fn) {
      std::lock_guard session(session_);
      {
        std::lock_guard lock(mutex_);
        serial_ = serial;
        ++calls_;
      }
      fn(*this);
    };
  }

  void set_plans(Json plans) {
    std::lock_guard lock(mutex_);
    plans_ = std::move(plans);
  }
  void set_zones(Json zones) {
    std::lock_guard lock(mutex_);
    zones_ = std::move(zones);
  }
  void set_schedules(std::map<std::int64_t, bool> schedules) {
    std::lock_guard lock(mutex_);
    schedules_ = std::move(schedules);
  }
  // The named operation fails with `text` until cleared with an empty text.
  void fail(const std::string& operation, const std::string& text) {
    std::lock_guard lock(mutex_);
    if (text.empty()) {
      failures_.erase(operation);
    } else {
      failures_[operation] = text;
    }
  }
  // Plan reads wait until released.
  void hold_plans(bool hold) {
    std::lock_guard lock(mutex_);
    hold_plans_ = hold;
    changed_.notify_all();
  }
  bool wait_for_plan_reads(int count) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(10), [&] { return plan_reads_ >= count; });
  }

  std::vector<std::string> writes() const {
    std::lock_guard lock(mutex_);
    return writes_;
  }
  int zone_reads() const {
    std::lock_guard lock(mutex_);
    return zone_reads_;
  }
  int plan_reads() const {
    std::lock_guard lock(mutex_);
    return plan_reads_;
  }
  int calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }
  Json zones() const {
    std::lock_guard lock(mutex_);
    return zones_;
  }

 private:
  void fail_if_asked(const std::string& operation) const {
    if (auto found = failures_.find(operation); found != failures_.end()) throw FakeEditorError(found->second);
  }

  mutable std::mutex mutex_;
  std::mutex session_;
  std::condition_variable changed_;
  Json plans_ = Json::array();
  Json zones_ = Json::array();
  std::map<std::int64_t, bool> schedules_;
  std::map<std::string, std::string> failures_;
  std::vector<std::string> writes_;
  std::string serial_;
  bool hold_plans_ = false;
  int plan_reads_ = 0;
  int zone_reads_ = 0;
  int calls_ = 0;
};

}  // namespace corvale::testing
