/*
 * Exercises decode(), which takes a payload either as a zlib stream or as plain JSON text, along
 * with the deflate(), inflate() and compress() it pairs with. Payloads are built with deflate() or
 * written out as text, then decoded, and a refusal must come as a ValueError with one fixed prefix
 * whichever form was sent. Other checks call inflate() and compress() directly to pin the size
 * cap, the handling of cut streams and the exact compressed bytes.
 */
#include "app/base/codec.h"

#include <string>

#include <gtest/gtest.h>

#include "app/base/errors.h"
#include "tests/fakes/hex.h"

namespace corvale::codec {
namespace {

using testing::from_hex;
using testing::to_hex;

// Gives the ValueError's text, or "no error" when decode() accepts the payload. That text lacks
// the expected prefix, so a wrongly accepted payload fails the checks below.
std::string decode_error_of(std::string_view payload) {
  try {
    decode(payload);
  } catch (const ValueError& e) {
    return e.what();
  }
  return "no error";
}

TEST(Decode, ZlibAndPlainJsonGiveTheSameObject) {
  const std::string text = R"({"StateMSG":{"working_state":1},"v":2.5})";
  Json expected = Json::parse(text);
  EXPECT_EQ(decode(deflate(text)), expected);
  EXPECT_EQ(decode(text), expected);
  EXPECT_TRUE(decode(text)["StateMSG"]["working_state"].is_number_integer());
  EXPECT_TRUE(decode(text)["v"].is_number_float());
}

TEST(Decode, FallsThroughToPlainTextWhenTheStreamFails) {
  // 'x' and '\x9c' form a valid zlib header, yet the payload is plain JSON.
  const std::string looks_like_zlib = "x\x9c";
  EXPECT_EQ(decode(std::string(" ") + R"({"a":1})"), Json({{"a", 1}}));
  EXPECT_EQ(decode(R"(["x\u009c"])"), Json::parse(R"(["x\u009c"])"));
  EXPECT_NE(decode_error_of(looks_like_zlib + "{}").find("payload is neither zlib nor plaintext JSON: "),
            std::string::npos);
}

TEST(Decode, FailureCasesRaiseTheValueErrorWithThePlainParseText) {
  const std::string cases[] = {
      deflate("\xFF\xFE not utf-8"),  // zlib of non-UTF-8
      deflate("not json at all"),     // zlib of non-JSON
      "",                             // empty
      "plain words",
  };
  for (const std::string& payload : cases) {
    std::string message = decode_error_of(payload);
    EXPECT_EQ(message.rfind("payload is neither zlib nor plaintext JSON: ", 0), 0u) << message;
    // A message longer than the prefix shows that a reason follows it.
    EXPECT_GT(message.size(), std::string("payload is neither zlib nor plaintext JSON: ").size());
  }
}

TEST(Decode, JsonBeyondTheParserLimitsIsAValueErrorInEitherForm) {
  const std::string deep = R"({"data":)" + std::string(60000, '[') + std::string(60000, ']') + "}";
  const std::string cases[] = {deep, R"({"v":1e999})", R"({"v":17540E03415})"};
  for (const std::string& text : cases) {
    // Sending the same text wrapped shows that the parser's limits also hold for inflated text.
    for (const std::string& payload : {text, deflate(text)}) {
      std::string message = decode_error_of(payload);
      EXPECT_EQ(message.rfind("payload is neither zlib nor plaintext JSON: ", 0), 0u) << message;
    }
  }
  EXPECT_NE(decode_error_of(R"({"v":1e999})").find("beyond the range of a double: 1e999"), std::string::npos);
  EXPECT_NE(decode_error_of(deep).find("nested deeper than 512 levels"), std::string::npos);
}

TEST(Decode, StreamInflatingPastTheCapIsNotZlib) {
  std::string bomb_text = "[" + std::string(2000, ' ') + "1]";
  std::string bomb = deflate(bomb_text);
  EXPECT_EQ(inflate(bomb, 100), std::nullopt);
  // The cap is inclusive: the text is 1 + 2000 + 2 = 2003 bytes, so a cap of 2003 passes while 100
  // gives nullopt.
  EXPECT_EQ(inflate(bomb, bomb_text.size()), bomb_text);
  // Over the real cap: 65 MiB of white space inside valid JSON still refuses.
  std::string big = deflate("[" + std::string(MAX_INFLATED_BYTES, ' ') + "]");
  EXPECT_LT(big.size(), 200'000u);
  EXPECT_EQ(decode_error_of(big).rfind("payload is neither zlib nor plaintext JSON: ", 0), 0u);
}

TEST(Inflate, RejectsTruncatedStreamsAndIgnoresTrailingBytes) {
  std::string stream = deflate(R"({"a":1})");
  // A zlib stream ends in a four-byte checksum, so losing two bytes leaves the data whole but the
  // stream unfinished, which is still refused.
  EXPECT_EQ(inflate(stream.substr(0, stream.size() - 2)), std::nullopt);
  EXPECT_EQ(inflate(stream + "trailing"), R"({"a":1})");
  EXPECT_EQ(inflate(""), std::nullopt);
}

TEST(Compress, MatchesTheRobotsBytesForNonAsciiAndAstralNames) {
  Json cafe = {{"name", "Caf\xC3\xA9"}, {"n", 1}};
  // Comparing bytes is stricter than a round trip: other escaping or compression settings could
  // decode to the same value and still fail here.
  EXPECT_EQ(to_hex(compress(cafe)), "789cab56ca4bcc4d55b252724e4c8b29353048b554d251ca53b232ac05006af6077e");
  Json sprout = {{"name", "\xF0\x9F\x8C\xB1 yard"}, {"v", Json::array({1.5, nullptr, true})}};
  EXPECT_EQ(
      to_hex(compress(sprout)),
      "789cab56ca4bcc4d55b2528a294db1304e069269c6860a958945294a3a4a654a56d1867aa63a79a539393a2545a5a9b1b500716e0f6d");
  EXPECT_EQ(decode(compress(sprout)), sprout);
  EXPECT_EQ(decode(from_hex("789cab56ca4bcc4d55b252724e4c8b29353048b554d251ca53b232ac05006af6077e")), cafe);
}

}  // namespace
}  // namespace corvale::codec
