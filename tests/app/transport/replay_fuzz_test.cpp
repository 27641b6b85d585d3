// A bounded, seeded mutation loop over replay captures: good lines, crafted ones (nested far
// too deep, numbers past a double's range) and mutations of both, many files of a few dozen
// lines. Every line is accounted for: delivered, skipped with its place in the file, or the
// one line that ends the replay, named with its place; nothing after that line is read.
#include <algorithm>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/base/codec.h"
#include "app/base/json_text.h"
#include "app/transport/replay.h"
#include "tests/fakes/fake_clock.h"
#include "tests/fakes/hex.h"
#include "tests/fakes/log_capture.h"
#include "tests/fakes/mutator.h"
#include "tests/fakes/temp_dir.h"

namespace corvale::transport {
namespace {

// Files and lines enough for thousands of mutated lines, a few seconds under the sanitizers.
constexpr int FILES = 100;
constexpr int LINES_PER_FILE = 24;

std::vector<std::string> seed_lines() {
  const std::string topic = R"("topic": "snowbot/S1/device/DeviceMSG")";
  const std::string payload =
      R"({"StateMSG":{"working_state":1},"rtk_base_data":{"rover":{"gngga":"$GNGGA,114955.00,4512.5,N,09023.45,W,4,24,0.6,262.55,M,-33.1,M,1.5,0001*6A\\r\\n"}}})";
  return {
      R"({"ts": 1718539200.5, )" + topic + R"(, "data": )" + payload + "}",
      R"({"ts": 1718539201, "topic": "snowbot/S1/device/heart_beat", "data": {"working_state": 0}})",
      "{" + topic + R"(, "data": [1, 2.5, "caf\u00e9", null, true, {"deep": [[[{}]]]}]})",
      R"({"ts": 1718539202, )" + topic + R"(, "payload_hex": ")" + testing::to_hex(codec::deflate(payload)) + R"("})",
      R"({"ts": 1718539203, )" + topic + R"(, "payload_hex": ")" + testing::to_hex(payload) + R"("})",
      R"({"ts": 1718539204, )" + topic + R"(, "data": {"v": 1e999}})",
      R"({"ts": 1718539205, )" + topic + R"(, "data": )" + std::string(2000, '[') + std::string(2000, ']') + "}",
  };
}

std::string_view trimmed(std::string_view text) {
  constexpr std::string_view space = " \t\r\n\f\v";
  const std::size_t first = text.find_first_not_of(space);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(space) - first + 1);
}

std::optional<Json> parsed(std::string_view line) {
  try {
    return json_text::parse(trimmed(line));
  } catch (const ValueError&) {
    return std::nullopt;
  }
}

// Whether a line the replay reads carries wire bytes that do not decode. Only for lines before
// the one that ends the replay, whose payload_hex, when they have one, is hexadecimal.
bool undecodable(const Json& line) {
  const Json& hex = member_or_null(line, "payload_hex");
  if (!hex.is_string()) return false;
  try {
    (void)codec::decode(testing::from_hex(hex.get<std::string>()));
    return false;
  } catch (const ValueError&) {
    return true;
  }
}

TEST(ReplayFuzz, EveryLineIsDeliveredSkippedWithItsPlaceOrEndsTheReplayWithIt) {
  testing::TempDir dir;
  testing::FakeClock clock;
  testing::Mutator mutator(0x5EED);
  const std::vector<std::string> corpus = seed_lines();
  int delivered = 0, skipped = 0, ended = 0;
  for (int file = 0; file < FILES; ++file) {
    const auto path = dir.path() / ("capture-" + std::to_string(file) + ".jsonl");
    std::vector<std::string> lines;
    for (int n = 0; n < LINES_PER_FILE; ++n) {
      std::string line = mutator.chance(0.3) ? corpus[mutator.below(3)] : mutator.mutate_one_of(corpus);
      std::replace(line.begin(), line.end(), '\n', ' ');  // one line stays one line
      lines.push_back(std::move(line));
    }
    {
      std::ofstream out(path, std::ios::binary);
      for (const std::string& line : lines) out << line << '\n';
    }
    testing::LogCapture log;
    std::mutex mutex;
    std::vector<Message> got;
    ReplayTransport replay(path, 0.0, clock);
    replay.start([&](const Message& message) {
      std::lock_guard lock(mutex);
      got.push_back(message);
    });
    ASSERT_TRUE(replay.wait(30.0)) << path;

    // The line that ended the replay, if one did, from "replay failed: <path>:<n>: ...".
    std::size_t last = lines.size();
    const std::string failed = "replay failed: " + path.string() + ":";
    ASSERT_LE(log.count("replay failed"), 1u) << log.text();
    if (log.count("replay failed")) {
      ASSERT_EQ(log.count(failed), 1u) << "a replay error without its place: " << log.text();
      const std::string text = log.text();
      last = std::stoul(text.substr(text.find(failed) + failed.size())) - 1;
      ASSERT_LT(last, lines.size());
      ASSERT_TRUE(parsed(lines[last])) << "only a JSON line can end the replay: " << lines[last];
      ++ended;
    }
    std::size_t next = 0;
    int skipped_here = 0;
    for (std::size_t i = 0; i < last; ++i) {
      if (trimmed(lines[i]).empty()) continue;
      const std::string place = path.string() + ":" + std::to_string(i + 1);
      const std::optional<Json> object = parsed(lines[i]);
      if (!object || undecodable(*object)) {
        const std::string why = object ? " holds an undecodable payload" : " is not valid JSON";
        EXPECT_EQ(log.count(place + why + ", skipping"), 1u) << lines[i];
        ++skipped_here;
        continue;
      }
      ASSERT_LT(next, got.size()) << "line " << i + 1 << " was not delivered: " << lines[i];
      const Message& message = got[next++];
      EXPECT_EQ(Json(message.topic()), member_or_null(*object, "topic")) << lines[i];
      if (object->is_object() && !object->contains("payload_hex")) {
        EXPECT_EQ(message.data(), object->contains("data") ? (*object)["data"] : Json::object()) << lines[i];
      }
      ++delivered;
    }
    EXPECT_EQ(next, got.size()) << "messages from lines after the end: " << path;
    EXPECT_EQ(log.count(": " + std::to_string(skipped_here) + " line(s) skipped"), skipped_here > 0 ? 1u : 0u)
        << log.text();
    skipped += skipped_here;
    if (HasFailure()) return;
  }
  // Worth its time only if every outcome is common.
  EXPECT_GT(delivered, FILES * LINES_PER_FILE / 10);
  EXPECT_GT(skipped, FILES * LINES_PER_FILE / 20);
  EXPECT_GT(ended, FILES / 10);
}

}  // namespace
}  // namespace corvale::transport
