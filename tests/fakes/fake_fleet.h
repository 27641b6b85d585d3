// A control fleet for tests: links built on first use, each on its own fake carrier line, all
// paced by one stepped clock, with a sign-out switch and robots whose link cannot be had.
#pragma once

#include <map>
#include <memory>
#include <string>

#include "app/robot/control_fleet.h"
#include "tests/app/robot/control_fixture.h"
#include "tests/fakes/fake_clock.h"

namespace corvale::testing {

class FakeFleet final : public control::Links {
 public:
  FakeFleet() = default;
  FakeFleet(const FakeFleet&) = delete;
  FakeFleet& operator=(const FakeFleet&) = delete;
  ~FakeFleet() override {
    for (auto& [serial, link] : links_) control::test::close_paced(clock, *link);
  }

  std::shared_ptr<control::RobotControl> get(const std::string& host, const std::string& serial, int port) override {
    ++gets;
    if (!signed_in) throw control::ControlError(std::string(control::SIGN_IN_FIRST));
    if (auto refusal = refused.find(serial); refusal != refused.end()) throw control::ControlError(refusal->second);
    if (auto found = links_.find(serial); found != links_.end()) return found->second;
    auto& line = lines_[serial];
    line = std::make_unique<control::test::FakeLine>(clock);
    line->serial = serial;
    auto link = std::make_shared<control::RobotControl>(host, serial, port, line->factory(), clock);
    link->start();
    clock.wait_for_sleepers(links_.size() + 1);
    line->clear();
    links_.emplace(serial, link);
    return link;
  }
  std::shared_ptr<control::RobotControl> existing(const std::string& serial) const override {
    auto found = links_.find(serial);
    return found == links_.end() ? nullptr : found->second;
  }
  void halt_all() override {
    for (auto& [serial, link] : links_) link->release();
  }
  Json status() const override {
    Json all = Json::array();
    for (const auto& [serial, link] : links_) all.push_back(link->status());
    return all;
  }

  control::test::FakeLine& line(const std::string& serial) { return *lines_.at(serial); }
  bool has_line(const std::string& serial) const { return lines_.contains(serial); }
  std::size_t sleeping_watchdogs() const { return links_.size(); }

  FakeClock clock;
  bool signed_in = true;
  // Serials whose link cannot be had, with the failure's text.
  std::map<std::string, std::string> refused;
  int gets = 0;

 private:
  std::map<std::string, std::unique_ptr<control::test::FakeLine>> lines_;
  std::map<std::string, std::shared_ptr<control::RobotControl>> links_;
};

}  // namespace corvale::testing
