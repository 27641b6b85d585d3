// The whole recording road without a robot: simulate a mowing session, replay the capture
// through a recorder into a fresh recording, and account for every line.
#include <fstream>
#include <iostream>

#include <gtest/gtest.h>

#include "app/recording/recorder.h"
#include "app/recording/simulate.h"
#include "app/transport/replay.h"
#include "tests/app/store/storage_fixture.h"
#include "tests/fakes/log_capture.h"

namespace corvale {
namespace {

std::int64_t lines_in(const std::filesystem::path& path) {
  std::ifstream file(path);
  std::int64_t lines = 0;
  for (std::string text; std::getline(file, text);) ++lines;
  return lines;
}

class RecordingRoad : public testing::StoreTest, public ::testing::WithParamInterface<double> {};

TEST_P(RecordingRoad, EveryLineIsStoredOrThinned) {
  std::filesystem::path capture = dir_.path() / "simulated-session.jsonl";
  simulate::SimSummary summary = simulate::generate(capture);
  std::int64_t lines = lines_in(capture);
  ASSERT_EQ(lines, 5040 + 168);

  auto store = open();
  auto replay = std::make_shared<transport::ReplayTransport>(capture);
  recorder::Recorder recorder(
      replay, *store,
      {.serial = summary.serial, .note = "SIMULATED DATA — not a real recording", .idle_interval_s = GetParam()});
  recorder::RecorderResult result = recorder.run();

  std::int64_t samples = count("SELECT COUNT(*) FROM samples");
  std::int64_t thinned = recorder.skipped_idle();
  std::cout << "idle interval " << GetParam() << " s: " << lines << " lines, " << samples << " samples, " << thinned
            << " thinned\n";
  RecordProperty("lines", static_cast<int>(lines));
  RecordProperty("samples", static_cast<int>(samples));
  RecordProperty("thinned", static_cast<int>(thinned));

  EXPECT_EQ(samples, lines - thinned);
  EXPECT_EQ(result.total, samples);
  // The mowing robot reports work and no wheel data, so its status lines are all kept;
  // heartbeats are thinned to one per interval.
  EXPECT_EQ(result.by_kind["device_msg"], 5040);
  EXPECT_EQ(count("SELECT COUNT(*) FROM samples WHERE latitude IS NOT NULL AND x IS NOT NULL"), 5040);
  EXPECT_EQ(count("SELECT COUNT(*) FROM samples WHERE rtk_status <> 4"), summary.degraded_samples);
  EXPECT_EQ(count("SELECT COUNT(*) FROM sessions WHERE ended_at IS NOT NULL AND serial = 'SIMULATED0001'"), 1);
}

// 30 s: every heartbeat (30 s apart) is kept; 90 s: one in three.
INSTANTIATE_TEST_SUITE_P(IdleIntervals, RecordingRoad, ::testing::Values(30.0, 90.0));

// A crafted line between good ones (nested 60,000 deep, or a number past a double's range)
// is skipped with its place in the file, and every good line around it is recorded.
class CraftedCapture : public testing::StoreTest {};

TEST_F(CraftedCapture, LinesBeyondTheJsonLimitsAreSkippedAndTheirNeighboursStored) {
  const std::string topic = "snowbot/S1/device/DeviceMSG";
  auto good = [&](int ts) {
    return R"({"ts":)" + std::to_string(ts) + R"(,"topic":")" + topic + R"(","data":{"BatteryMSG":{"capacity":)" +
           std::to_string(ts) + "}}}";
  };
  std::filesystem::path capture = dir_.path() / "crafted.jsonl";
  {
    std::ofstream file(capture);
    for (int ts = 1; ts <= 20; ++ts) file << good(ts) << "\n";
    file << R"({"ts":21,"topic":")" << topic << R"(","data":)" << std::string(60000, '[') << std::string(60000, ']')
         << "}\n";  // line 21
    file << R"({"ts":22,"topic":")" << topic << R"(","data":{"v":1e999}})"
         << "\n";  // line 22
    file << R"({"ts":23,"topic":")" << topic << R"(","data":{"v":17540E03415}})"
         << "\n";  // line 23
    for (int ts = 24; ts <= 43; ++ts) file << good(ts) << "\n";
  }
  testing::LogCapture log;
  auto store = open();
  auto replay = std::make_shared<transport::ReplayTransport>(capture);
  recorder::Recorder recorder(replay, *store, {.serial = "S1", .idle_interval_s = 0});
  recorder::RecorderResult result = recorder.run();

  EXPECT_EQ(result.total, 40);
  EXPECT_EQ(count("SELECT COUNT(*) FROM samples"), 40);
  EXPECT_EQ(count("SELECT COUNT(*) FROM samples WHERE ts IN (20, 24, 43)"), 3);
  for (int line = 21; line <= 23; ++line) {
    EXPECT_EQ(log.count(capture.string() + ":" + std::to_string(line) + " is not valid JSON, skipping"), 1u) << line;
  }
  EXPECT_EQ(log.count("replay failed"), 0u);
}

}  // namespace
}  // namespace corvale
