// An editor over the in-process yard cloud on a fake clock, and the waits its tests share:
// a call run on another thread while the test moves the clock, and the text it fails with.
#pragma once

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "terrasculpt/errors.h"
#include "terrasculpt/terrasculptor.h"
#include "tests/fakes/fake_clock.h"
#include "tests/fakes/yard_cloud.h"

namespace terrasculpt::testing {

using corvale::testing::FakeClock;
using corvale::testing::PublishedCommand;
using corvale::testing::YardCloud;

inline constexpr const char* SERIAL = "YARDROBOT001";

// Runs `call` on its own thread, waits until it sleeps on the clock, moves the clock on by
// `seconds` and gives the TerrasculptError text it ended with ("(no failure)" when none).
inline std::string failure_after(FakeClock& clock, double seconds, std::function<void()> call) {
  auto done = std::async(std::launch::async, [call = std::move(call)]() -> std::string {
    try {
      call();
    } catch (const TerrasculptError& e) {
      return e.what();
    }
    return "(no failure)";
  });
  EXPECT_TRUE(clock.wait_for_sleepers(1));
  clock.advance(seconds);
  if (done.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
    ADD_FAILURE() << "the call still waits after the clock moved on";
    clock.advance(3600);
  }
  return done.get();
}

// A robot that answers nothing.
inline YardCloud::Responder silence() {
  return [](const PublishedCommand&) { return std::vector<corvale::Json>{}; };
}

}  // namespace terrasculpt::testing
