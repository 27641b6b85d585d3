// The scheduler glue over test parts: a fake map editor for plans, zones and the robot's own
// schedules, notices and banners kept in lists, rain set by the test, and robot names
// "Robot <last digit>". The settings, store, fleet, folder, clock and editor must outlive it.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/schedule/scheduler_glue.h"
#include "tests/fakes/fake_editor.h"

namespace corvale::scheduler_glue::test {

class GlueRig {
 public:
  GlueRig(config::LiveSettings& settings, storage::RecordStore& store, control::Links* fleet,
          const std::filesystem::path& folder, Clock& clock, testing::FakeEditor& editor) {
    Hooks hooks;
    hooks.robot_plans = [&editor](const std::string& serial, double) {
      Json plans;
      editor.call()(serial, [&plans](terrasculpt::Editor& e) { plans = e.read_plans(); });
      return plans;
    };
    hooks.edit = editor.call();
    hooks.notify = [this](const std::string& title, const std::string& body, const std::string&) {
      std::lock_guard lock(mutex_);
      notices_.push_back(title + " | " + body);
    };
    hooks.banner = [this](const std::string& title, const std::string&, const std::string&) {
      std::lock_guard lock(mutex_);
      banners_.push_back(title);
    };
    hooks.rain = [this](double, int) {
      std::lock_guard lock(mutex_);
      return rain_;
    };
    hooks.robot_name = [](const std::string& serial) { return "Robot " + serial.substr(serial.size() - 1); };
    glue_ = std::make_unique<Glue>(Parts{settings, store, fleet, folder, clock, std::move(hooks)});
  }
  ~GlueRig() { glue_->stop(); }
  GlueRig(const GlueRig&) = delete;
  GlueRig& operator=(const GlueRig&) = delete;

  Glue& glue() { return *glue_; }
  void set_rain(Rain rain) {
    std::lock_guard lock(mutex_);
    rain_ = std::move(rain);
  }
  std::vector<std::string> notices() const {
    std::lock_guard lock(mutex_);
    return notices_;
  }
  std::vector<std::string> banners() const {
    std::lock_guard lock(mutex_);
    return banners_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> notices_;
  std::vector<std::string> banners_;
  Rain rain_;
  std::unique_ptr<Glue> glue_;
};

}  // namespace corvale::scheduler_glue::test
