/*
 * Runs ReplayTransport over small capture files and checks which messages reach the callback, what
 * is logged and how a replay ends. A test writes its lines with capture(), starts the transport
 * with a callback and waits for the end, or for a known point, before it looks at the results. The
 * callback runs on the transport's own thread, so the fixture guards what it gathers with a mutex.
 * Apart from the test that stops a replay in a long gap, time is a fake clock that moves only when
 * the test advances it.
 */
#include "app/transport/replay.h"

#include <atomic>
#include <fstream>
#include <future>
#include <mutex>
#include <vector>

#include <gtest/gtest.h>

#include "app/base/codec.h"
#include "app/base/json_text.h"
#include "tests/fakes/fake_clock.h"
#include "tests/fakes/hex.h"
#include "tests/fakes/log_capture.h"
#include "tests/fakes/temp_dir.h"
#include "tests/fakes/wait.h"

namespace corvale::transport {
namespace {

using testing::eventually;

using testing::to_hex;

// googletest builds a new fixture for each test, so directory, clock and messages start fresh. The
// transports are locals of the test bodies and are gone before these members are destroyed.
class Replay : public ::testing::Test {
 protected:
  std::filesystem::path capture(const std::vector<std::string>& lines) {
    auto path = dir_.path() / "capture.jsonl";
    std::ofstream file(path);
    for (const std::string& line : lines) file << line << "\n";
    return path;
  }

  // The callback holds a pointer to the fixture, so it suits only a replay that ends before the
  // fixture does.
  OnMessage collect() {
    return [this](const Message& message) {
      std::lock_guard lock(mutex_);
      messages_.push_back(message);
    };
  }

  // Returns a copy made under the lock, so a test can index it while the replay thread may still
  // be appending.
  std::vector<Message> messages() const {
    std::lock_guard lock(mutex_);
    return messages_;
  }

  testing::TempDir dir_;
  testing::FakeClock clock_;
  // Mutable because the const messages() has to lock it.
  mutable std::mutex mutex_;
  std::vector<Message> messages_;
};

TEST_F(Replay, DeliversEachLineWithItsTimeTopicDataAndBytes) {
  // This payload differs from the "data" on the same capture line, so the checks on got[1] show
  // that payload_hex wins over data.
  const std::string wire = codec::compress(Json{{"from", "hex"}});
  auto path = capture({
      R"({"ts": 100.5, "topic": "snowbot/S1/device/DeviceMSG", "data": {"a": 1}, "extra": true})",
      "   ",
      R"({"ts": 101, "topic": "snowbot/S1/device/plan_feedback", "data": {"ignored": 1}, "payload_hex": ")" +
          to_hex(wire) + R"("})",
      R"({"topic": "snowbot/S1/device/heart_beat"})",
      R"({"ts": 102, "topic": "not/a/robot/topic", "data": [1, 2]})",
  });
  ReplayTransport replay(path, 0.0, clock_);
  EXPECT_EQ(replay.name(), "replay");
  replay.start(collect());
  ASSERT_TRUE(replay.wait(10.0));
  auto got = messages();
  // Five lines give four messages: the line of spaces is passed over without a message.
  ASSERT_EQ(got.size(), 4u);
  EXPECT_EQ(got[0].ts(), 100.5);
  EXPECT_EQ(got[0].data(), Json({{"a", 1}}));
  EXPECT_EQ(got[0].raw(), nullptr);
  EXPECT_EQ(got[1].data(), Json({{"from", "hex"}}));
  ASSERT_NE(got[1].raw(), nullptr);
  EXPECT_EQ(*got[1].raw(), wire);
  // A line with no ts takes the clock's wall time, which is exact here because the fake clock has
  // not moved. Its absent data becomes an empty object.
  EXPECT_EQ(got[2].ts(), clock_.wall());
  EXPECT_EQ(got[2].data(), Json::object());
  EXPECT_EQ(got[2].kind(), HEART_BEAT);
  // A topic of another shape is still delivered, only without a serial and with the catch-all
  // kind.
  EXPECT_EQ(got[3].serial(), std::nullopt);
  EXPECT_EQ(got[3].kind(), OTHER_KIND);
  EXPECT_EQ(replay.delivered(), 4u);
}

// 300,000 small objects, some 900 bytes as the robot compresses them: a crafted payload the
// codec reads, as it reads any other.
std::string many_small_objects() {
  // The prefix already holds the first object, so the loop starts at 1 and adds 299,999 more. At
  // three characters each, that is about 900,000 characters of text.
  std::string text = R"({"BatteryMSG":{"capacity":50},"x":[{})";
  for (int i = 1; i < 300000; ++i) text += ",{}";
  return codec::deflate(text + "]}");
}

// A line that is not JSON, and a line whose wire bytes the codec refuses, are each skipped
// with their place; the lines after them are delivered and the skipped ones counted at the end.
TEST_F(Replay, SkipsLinesThatAreNotJsonOrWhosePayloadDoesNotDecodeAndCountsThem) {
  testing::LogCapture log;
  // Hex lets arbitrary bytes travel inside a line that is itself valid JSON, so a failure here
  // comes from the payload and not from the line.
  auto wire = [](std::string_view bytes) {
    return R"({"ts": 2, "topic": "snowbot/S1/device/DeviceMSG", "payload_hex": ")" + to_hex(bytes) + R"("})";
  };
  const std::string good = R"({"ts": 1, "topic": "snowbot/S1/device/DeviceMSG"})";
  const std::string compressed = codec::compress(Json{{"a", 1}});
  const std::string crafted = many_small_objects();
  ASSERT_LT(crafted.size(), 2000u);
  auto path = capture({
      good,
      "{not json",                                        // 2
      wire(compressed.substr(0, compressed.size() - 3)),  // 3: a zlib stream cut short
      wire(codec::deflate("{\"a\": \"\xff\xfe\"}")),      // 4: inflates to text that is not UTF-8
      wire("neither zlib nor json"),                      // 5
      wire(R"({"v":1e999})"),                             // 6: JSON beyond the limits
      wire(codec::deflate("[" + std::string(600, '[') + std::string(600, ']') + "]")),  // 7: too deep
      wire(crafted),
      wire(compressed),
      good,
  });
  ReplayTransport replay(path, 0.0, clock_);
  replay.start(collect());
  ASSERT_TRUE(replay.wait(10.0));
  auto got = messages();
  ASSERT_EQ(got.size(), 4u);
  EXPECT_EQ(got[1].data()["x"].size(), 300000u);
  EXPECT_EQ(*got[1].raw(), crafted);
  EXPECT_EQ(got[2].data(), Json({{"a", 1}}));
  EXPECT_EQ(log.count(path.string() + ":2 is not valid JSON, skipping"), 1u);
  for (int line = 3; line <= 7; ++line) {
    EXPECT_EQ(log.count(path.string() + ":" + std::to_string(line) + " holds an undecodable payload, skipping"), 1u)
        << line;
  }
  EXPECT_EQ(log.count("skipping"), 6u);
  EXPECT_EQ(log.count(path.string() + ": 6 line(s) skipped"), 1u);
  EXPECT_EQ(log.count("replay failed"), 0u);
}

TEST_F(Replay, DataNestedUpToTheLimitIsDeliveredAndDeeperIsSkipped) {
  testing::LogCapture log;
  // Builds data of the given depth from empty arrays: depth 3 gives [[[]]].
  auto line = [](int depth) {
    return R"({"ts": 1, "topic": "snowbot/S1/device/DeviceMSG", "data": )" + std::string(depth, '[') +
           std::string(depth, ']') + "}";
  };
  // The line's own object is one level, so its data may nest one level less than the limit.
  auto path = capture({line(json_text::MAX_DEPTH - 1), line(json_text::MAX_DEPTH), line(3)});
  ReplayTransport replay(path, 0.0, clock_);
  replay.start(collect());
  ASSERT_TRUE(replay.wait(10.0));
  auto got = messages();
  // The second line, one level too deep with its enclosing object, is dropped, and the third shows
  // that the replay goes on after it.
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(json_text::compact(got[0].data()),
            std::string(json_text::MAX_DEPTH - 1, '[') + std::string(json_text::MAX_DEPTH - 1, ']'));
  EXPECT_EQ(json_text::compact(got[1].data()), "[[[]]]");
  EXPECT_EQ(log.count(path.string() + ":2 is not valid JSON, skipping"), 1u);
}

TEST_F(Replay, AFatalLineEndsTheReplayKeepingWhatCameBefore) {
  const std::string good = R"({"ts": 1, "topic": "snowbot/S1/device/DeviceMSG"})";
  struct Case {
    std::string bad_line;
    std::string reason;
  } cases[] = {
      {R"({"ts": 2, "topic": "t", "payload_hex": "zz"})", "payload_hex is not hexadecimal"},
      {R"({"ts": 2, "topic": "t", "payload_hex": "abc"})", "payload_hex is not hexadecimal"},
      {R"({"ts": 2, "data": {}})", "the line has no topic"},
      {R"({"ts": 2, "topic": 7})", "the line has no topic"},
      {R"([1, 2])", "the line has no topic"},
      {R"({"ts": "soon", "topic": "t"})", "ts is not a number"},
  };
  for (const Case& c : cases) {
    testing::LogCapture log;
    // The previous pass's replay has been waited for and destroyed, so nothing else touches the
    // vector and no lock is taken.
    messages_.clear();
    ReplayTransport replay(capture({good, c.bad_line, good}), 0.0, clock_);
    replay.start(collect());
    ASSERT_TRUE(replay.wait(10.0)) << c.bad_line;
    EXPECT_EQ(messages().size(), 1u) << c.bad_line;
    EXPECT_EQ(log.count("replay failed: "), 1u) << c.bad_line;
    EXPECT_EQ(log.count("capture.jsonl:2: " + c.reason), 1u) << c.bad_line;
  }
  testing::LogCapture log;
  // A capture that cannot be opened is reported in the log, not thrown from start(), and wait()
  // still returns true.
  ReplayTransport missing(dir_.path() / "nowhere.jsonl", 0.0, clock_);
  missing.start(collect());
  ASSERT_TRUE(missing.wait(10.0));
  EXPECT_EQ(log.count("replay failed: cannot open the capture"), 1u);
}

TEST_F(Replay, SpeedDividesTheCapturedGaps) {
  auto path = capture({R"({"ts": 100, "topic": "a"})", R"({"ts": 110, "topic": "b"})", R"({"ts": 110, "topic": "c"})",
                       R"({"ts": 104, "topic": "d"})", R"({"ts": 106, "topic": "e"})"});
  // At speed 2 the 10 s gap from 100 to 110 becomes a 5 s wait, which the test crosses as 4.9 s
  // and then 0.1 s.
  ReplayTransport replay(path, 2.0, clock_);
  replay.start(collect());
  // The replay thread must be asleep on the fake clock before the clock moves. Advanced too early,
  // the time would pass before the wait had begun and the thread would sleep on.
  ASSERT_TRUE(clock_.wait_for_sleepers(1));
  EXPECT_EQ(messages().size(), 1u);
  clock_.advance(4.9);
  ASSERT_TRUE(clock_.wait_for_sleepers(1));
  EXPECT_EQ(messages().size(), 1u);
  clock_.advance(0.1);
  // Equal and earlier times follow at once; the last gap (104 to 106) is 1 s at double speed.
  ASSERT_TRUE(eventually([&] { return messages().size() == 4u; }));
  ASSERT_TRUE(clock_.wait_for_sleepers(1));
  clock_.advance(1.0);
  ASSERT_TRUE(replay.wait(10.0));
  EXPECT_EQ(messages().size(), 5u);
}

TEST_F(Replay, StopDuringALongGapEndsAtOnceAndDeliversNothingMore) {
  auto path = capture({R"({"ts": 0, "topic": "a"})", R"({"ts": 60, "topic": "b"})"});
  ReplayTransport replay(path, 1.0);  // the real clock: the thread really waits 60 s
  replay.start(collect());
  // Stopping only after the first message has come leaves the 60 s gap as what stop() must cut
  // short.
  ASSERT_TRUE(eventually([&] { return messages().size() == 1u; }));
  auto began = std::chrono::steady_clock::now();
  replay.stop();
  EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(2));
  EXPECT_TRUE(replay.wait(0));
  // A second stop() is harmless, and the count still at one shows that "b" was never delivered.
  replay.stop();
  EXPECT_EQ(messages().size(), 1u);
}

TEST_F(Replay, AThreadStuckInTheCallbackOutlivesTheTransportSafely) {
  auto path = capture({R"({"ts": 0, "topic": "a"})", R"({"ts": 0, "topic": "b"})"});
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  // The callback owns its counter and its future by value through shared pointers, because it is
  // still blocked when the transport is destroyed at the end of the block below.
  auto calls = std::make_shared<std::atomic<int>>(0);
  {
    ReplayTransport replay(path, 0.0, clock_);
    replay.start([released, calls](const Message&) {
      ++*calls;
      released.wait();
    });
    ASSERT_TRUE(eventually([&] { return *calls == 1; }));
    // stop() blocks while it waits for the stuck thread, so it runs on a thread of its own and
    // leaves this one free to move the clock.
    auto stopped = std::async(std::launch::async, [&] { replay.stop(); });
    // stop() gives the thread 2 s of the transport's clock, then lets it go.
    ASSERT_TRUE(eventually([&] {
      // Each poll adds half a second, so about four polls cover the 2 s. Advancing repeatedly also
      // works if stop() has not yet begun its wait.
      clock_.advance(0.5);
      return stopped.wait_for(std::chrono::milliseconds(5)) == std::future_status::ready;
    }));
    // The abandoned replay counts as ended, although its thread still sits in the callback.
    EXPECT_TRUE(replay.wait(0));
  }
  release.set_value();  // the thread returns into freed-transport territory and must end quietly
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  // Line "b" was still to come when the thread was released; a count of one shows it was not
  // delivered.
  EXPECT_EQ(*calls, 1);
}

TEST_F(Replay, TwentyThousandLinesAtSpeedZeroNeedNoWaiting) {
  std::vector<std::string> lines;
  for (int i = 0; i < 20000; ++i) {
    lines.push_back(R"({"ts": )" + std::to_string(1000 + i) +
                    R"(, "topic": "snowbot/S1/device/DeviceMSG", "data": {"i": )" + std::to_string(i) + "}}");
  }
  ReplayTransport replay(capture(lines), 0.0, clock_);  // the fake clock never moves: any wait would hang
  std::atomic<int> count{0};
  // Atomic because the callback runs on the replay's thread. The lines lie one second apart, so
  // any pacing at speed 0 would show as a hang.
  replay.start([&](const Message&) { ++count; });
  ASSERT_TRUE(replay.wait(60.0));
  EXPECT_EQ(count, 20000);
}

}  // namespace
}  // namespace corvale::transport
