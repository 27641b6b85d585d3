/*
 * Checks that JSON placed in a script cannot close it, and that the built-in icons are PNGs of the
 * promised sizes linked from the page head.
 */
#include "app/html/brand.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/base/base64.h"
#include "app/base/json_text.h"

namespace corvale::brand {
namespace {

using ::testing::HasSubstr;

// Width and height from a PNG's header chunk.
std::pair<unsigned, unsigned> png_size(const std::string& png) {
  auto word = [&](std::size_t at) {
    unsigned value = 0;
    // PNG numbers are big-endian: 00 00 00 B4 gives 180. The cast matters because B4 is negative
    // where char is signed and would spoil the higher bits.
    for (std::size_t i = 0; i < 4; ++i) value = value << 8 | static_cast<unsigned char>(png[at + i]);
    return value;
  };
  EXPECT_EQ(png.substr(1, 3), "PNG");
  // Width begins at byte 16, after the 8-byte signature and the chunk's 4-byte length and 4-byte
  // type.
  return {word(16), word(20)};
}

TEST(BrandScriptJson, LeavesNoCharacterThatCouldEndTheScript) {
  Json value = {{"name", "</script><b>x</b> & caf\u00e9 \u2028"}, {"n", 1.5}};
  std::string text = script_json(value);
  EXPECT_EQ(text.find('<'), std::string::npos);
  EXPECT_EQ(text.find('>'), std::string::npos);
  EXPECT_EQ(text.find('&'), std::string::npos);
  EXPECT_THAT(text, HasSubstr("\\u003c/script\\u003e"));
  EXPECT_THAT(text, HasSubstr("caf\\u00e9 \\u2028"));
  EXPECT_THAT(text, HasSubstr("\"n\":1.5"));
  // The escapes are plain JSON, so parsing gives back the same value.
  EXPECT_EQ(json_text::parse(text), value);
}

TEST(BrandIcons, AreInlinePngsOfTheirSizes) {
  EXPECT_EQ(png_size(*base64::decode(FAVICON_PNG_BASE64)), std::make_pair(32u, 32u));
  EXPECT_EQ(png_size(APPLE_TOUCH_PNG), std::make_pair(180u, 180u));
  EXPECT_THAT(FAVICON_TAG, HasSubstr("<link rel=\"icon\" type=\"image/png\" href=\"data:image/png;base64,iVBOR"));
  EXPECT_THAT(FAVICON_TAG, HasSubstr("rel=\"apple-touch-icon-precomposed\" href=\"/apple-touch-icon.png\""));
  EXPECT_THAT(FAVICON_TAG, HasSubstr("content=\"Corvale\""));
  EXPECT_THAT(FAVICON_TAG, HasSubstr(".mark,.brand i{"));
}

}  // namespace
}  // namespace corvale::brand
