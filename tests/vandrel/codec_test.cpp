/*
 * Checks how MQTT payloads are packed for the cloud and read back. Decoding looks at the first two
 * bytes to choose between zlib and plain JSON, so a receiver needs no firmware version. Sending
 * does: the encoder compresses in every case here, and whether to use it is decided separately by
 * passing the parsed version to should_compress.
 */
#include "vandrel/codec.h"

#include <gtest/gtest.h>

#include "app/base/codec.h"
#include "app/base/errors.h"

namespace vandrel::codec {
namespace {

using corvale::Json;

TEST(CloudCodec, TellsZlibByItsHeaderBytes) {
  struct Case {
    std::string bytes;
    bool zlib;
  };
  // Both bytes count. Read as a zlib header, 0x789c is 30876 = 31 × 996 and valid, while 0x789d
  // leaves a remainder of 1. A lone first byte or an empty payload is not zlib.
  const Case cases[] = {
      {std::string("\x78\x9c", 2), true},
      {std::string("\x78\x01", 2), true},
      {std::string("\x78\x5e", 2), true},
      {std::string("\x78\xda", 2), true},
      {std::string("\x78\x9d", 2), false},
      {std::string("\x79\x9c", 2), false},
      {std::string("\x78", 1), false},
      {"", false},
      {"{}", false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_zlib_compressed(c.bytes), c.zlib) << ::testing::PrintToString(c.bytes);
  EXPECT_TRUE(is_zlib_compressed(encode_mqtt_payload(Json::object())));
}

TEST(CloudCodec, DecodesBothFormsToTheSameValue) {
  Json status = {{"BatteryMSG", {{"capacity", 87}}}, {"name", "Garten Süd"}};
  EXPECT_EQ(decode_mqtt_payload(encode_mqtt_payload(status)), status);
  EXPECT_EQ(decode_mqtt_payload(R"({"BatteryMSG":{"capacity":87},"name":"Garten S\u00fcd"})"), status);
  EXPECT_THROW(decode_mqtt_payload("neither"), corvale::ValueError);
  // The header is right but the body is not, so a failed inflate must end in the same ValueError
  // as unreadable text.
  EXPECT_THROW(decode_mqtt_payload(std::string("\x78\x9c garbage", 10)), corvale::ValueError);
}

TEST(CloudCodec, EncodesCompactAsciiJsonUnderZlib) {
  EXPECT_EQ(corvale::codec::inflate(encode_mqtt_payload(Json::object())), "{}");
  // Keys keep the order they were given in: "name" stays before "a".
  EXPECT_EQ(corvale::codec::inflate(encode_mqtt_payload({{"name", "Süd"}, {"a", 1}})), R"({"name":"S\u00fcd","a":1})");
}

TEST(CloudCodec, CompressesOnlyForAKnownFirmwareOf390OrLater) {
  struct Case {
    const char* text;
    std::optional<Version> version;
    bool compress;
  };
  // Parts compare as numbers, so 3.10.0 is later than 3.9.0 although it sorts earlier as text.
  // Anything but three plain numbers has no version and is never compressed.
  const Case cases[] = {
      {"3.9.51", Version{3, 9, 51}, true},  {"3.9.0", Version{3, 9, 0}, true}, {"3.10.0", Version{3, 10, 0}, true},
      {"3.8.99", Version{3, 8, 99}, false}, {"3.9", std::nullopt, false},      {"v3.9.0", std::nullopt, false},
      {"3.9.0.1", std::nullopt, false},     {"", std::nullopt, false},         {"3.x.0", std::nullopt, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(parse_version(c.text), c.version) << c.text;
    EXPECT_EQ(should_compress(parse_version(c.text)), c.compress) << c.text;
  }
  EXPECT_EQ(MIN_ZLIB_VERSION, (Version{3, 9, 0}));
}

}  // namespace
}  // namespace vandrel::codec
