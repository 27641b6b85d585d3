// A bounded, seeded mutation loop over the payload codec: the robot's payloads, plain and
// zlib-wrapped, mutated as text and as compressed bytes. Whatever arrives, decode() answers a
// value or a ValueError, and every value it answers survives the robot's own round trip.
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/base/codec.h"
#include "app/base/errors.h"
#include "app/base/json_text.h"
#include "tests/fakes/mutator.h"

namespace corvale::codec {
namespace {

// Enough to reach the parser's and inflater's rare paths many times over, and a few seconds
// under the sanitizers.
constexpr int ITERATIONS = 6000;

std::vector<std::string> seed_payloads() {
  std::ifstream in(std::string(CORVALE_SOURCE_DIR) + "/tests/app/data/status_payload.json", std::ios::binary);
  std::ostringstream status;
  status << in.rdbuf();
  return {
      json_text::compact(json_text::parse(status.str())),
      R"({"StateMSG":{"working_state":1,"error_code":0},"BatteryMSG":{"capacity":87,"status":2}})",
      R"({"topic":"get_map","state":0,"data":"eJyrVkrLz1eyUkpKLFKqBQAdVgRi"})",
      R"({"name":"caf\u00e9 \ud83c\udf31","ids":[1,-2,3.5,1e-05,18446744073709551615,-9223372036854775808]})",
      R"([[[[[[[[{"a":[{"b":null}]}]]]]]]]])",
      R"({"v":1.7976931348623157e308,"w":-0.0,"t":true,"f":false,"s":"\"\\\/\b\f\n\r\t"})",
  };
}

// A value decode() gave must come back the same through the robot's compressed form and
// through our own JSON text.
void expect_round_trip(const Json& value, int iteration) {
  ASSERT_EQ(decode(compress(value)), value) << "iteration " << iteration;
  ASSERT_EQ(json_text::parse(json_text::compact(value)), value) << "iteration " << iteration;
}

TEST(CodecFuzz, AnyBytesDecodeToAValueOrAValueError) {
  testing::Mutator mutator(0xC0DEC);
  std::vector<std::string> corpus = seed_payloads();
  int decoded = 0;
  int refused = 0;
  for (int iteration = 0; iteration < ITERATIONS; ++iteration) {
    std::string payload;
    switch (mutator.below(3)) {
      case 0:
        payload = mutator.mutate_one_of(corpus);
        break;  // plain text, mutated
      case 1:
        payload = deflate(mutator.mutate_one_of(corpus));
        break;  // mutated text, wrapped
      default:
        payload = mutator.mutate(deflate(mutator.mutate_one_of(corpus)), 2);
        break;  // broken stream
    }
    Json value;
    try {
      value = decode(payload);
    } catch (const ValueError& e) {
      ASSERT_EQ(std::string_view(e.what()).rfind("payload is neither zlib nor plaintext JSON: ", 0), 0u)
          << "iteration " << iteration << ": " << e.what();
      ++refused;
      continue;
    }
    ++decoded;
    expect_round_trip(value, iteration);
    if (HasFatalFailure()) return;
  }
  // The loop is only worth its time if both outcomes are common enough.
  EXPECT_GT(decoded, ITERATIONS / 30);
  EXPECT_GT(refused, ITERATIONS / 3);
}

TEST(CodecFuzz, InflateGivesBackWhatWasDeflatedAndNeverPassesItsCap) {
  testing::Mutator mutator(0x21B);
  std::vector<std::string> corpus = seed_payloads();
  for (int iteration = 0; iteration < ITERATIONS / 4; ++iteration) {
    const std::string bytes = mutator.mutate_one_of(corpus, 8);
    const std::string stream = deflate(bytes, static_cast<int>(mutator.below(10)));
    ASSERT_EQ(inflate(stream), bytes) << "iteration " << iteration;
    const std::size_t cap = mutator.below(bytes.size() + 2);
    const auto capped = inflate(mutator.chance(0.5) ? stream : mutator.mutate(stream, 2), cap);
    if (capped) {
      ASSERT_LE(capped->size(), cap) << "iteration " << iteration;
    }
  }
}

}  // namespace
}  // namespace corvale::codec
