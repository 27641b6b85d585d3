#include "app/base/json_text.h"

#include <cmath>
#include <fstream>

#include <gtest/gtest.h>

#include "app/base/errors.h"
#include "tests/fakes/temp_dir.h"

namespace corvale::json_text {
namespace {

Json sample() {
  Json v = Json::object();
  v["b"] = 1;
  v["a"] = Json::array({1.0, 0.1, 1e-05, 1e16, "x"});
  v["name"] = "caf\xC3\xA9 \xF0\x9F\x8C\xB1";  // "café 🌱"
  v["empty"] = Json::object();
  v["none"] = nullptr;
  v["flag"] = true;
  return v;
}

TEST(JsonText, CompactSpacedIndentedAndSorted) {
  Json v = sample();
  EXPECT_EQ(
      compact(v),
      R"({"b":1,"a":[1.0,0.1,1e-05,1e+16,"x"],"name":"caf\u00e9 \ud83c\udf31","empty":{},"none":null,"flag":true})");
  EXPECT_EQ(
      spaced(v),
      R"({"b": 1, "a": [1.0, 0.1, 1e-05, 1e+16, "x"], "name": "caf\u00e9 \ud83c\udf31", "empty": {}, "none": null, "flag": true})");
  Json small = {{"z", Json::array({1, 2})}, {"a", Json::array()}};
  EXPECT_EQ(write(small, {.indent = 2}), "{\n  \"z\": [\n    1,\n    2\n  ],\n  \"a\": []\n}");
  EXPECT_EQ(write(small, {.spaced = true, .sort_keys = true}), R"({"a": [], "z": [1, 2]})");
}

TEST(JsonText, EscapesControlCharactersAndScriptUnsafeText) {
  Json v = std::string("q\"b\\n\n\t\x01\x7f</script>&");
  EXPECT_EQ(compact(v), R"("q\"b\\n\n\t\u0001\u007f</script>&")");
  EXPECT_EQ(script_safe(v), R"("q\"b\\n\n\t\u0001\u007f\u003c/script\u003e\u0026")");
  EXPECT_EQ(write(Json("\xC3\xA9"), {.ascii = false}), "\"\xC3\xA9\"");
}

TEST(JsonText, MalformedUtf8BecomesReplacementCharacter) {
  EXPECT_EQ(compact(Json(std::string("a\xFF"
                                     "b\xC3"))),
            R"("a\ufffdb\ufffd")");
  EXPECT_EQ(compact(Json(std::string("\xED\xA0\x80"))), R"("\ufffd\ufffd\ufffd")");  // an encoded surrogate
}

TEST(JsonText, IntegersAndRealsStayDistinctAndNonFiniteIsNull) {
  Json v = json_text::parse(R"({"i":3,"r":3.0,"big":18446744073709551615,"neg":-7})");
  EXPECT_EQ(compact(v), R"({"i":3,"r":3.0,"big":18446744073709551615,"neg":-7})");
  EXPECT_EQ(compact(Json(std::nan(""))), "null");
  EXPECT_EQ(real(2.5), "2.5");
}

TEST(JsonText, ParseFailureIsValueError) {
  EXPECT_THROW(json_text::parse("{\"a\":"), ValueError);
  EXPECT_THROW(json_text::parse(""), ValueError);
}

std::string nested(int depth, std::string_view inner = "") {
  return std::string(depth, '[') + std::string(inner) + std::string(depth, ']');
}

std::string limit_error_of(const std::string& text) {
  try {
    json_text::parse(text);
  } catch (const BeyondLimits& e) {
    return e.what();
  } catch (const ValueError& e) {
    return std::string("not JSON: ") + e.what();
  }
  return "accepted";
}

TEST(JsonText, ParseTakesNestingUpToTheLimit) {
  const Json deepest = json_text::parse(nested(MAX_DEPTH, "1"));
  EXPECT_EQ(compact(deepest), nested(MAX_DEPTH, "1"));
  EXPECT_EQ(Json(deepest), deepest);
  // Objects count as levels too, and brackets inside a string are text.
  std::string objects;
  for (int i = 0; i < MAX_DEPTH - 1; ++i) objects += R"({"k":)";
  objects += R"(["[[[[[[[[[[[[[[[[[[[["])" + std::string(MAX_DEPTH - 1, '}');
  EXPECT_NO_THROW(json_text::parse(objects));
  EXPECT_EQ(limit_error_of("[" + objects + "]"), "JSON nested deeper than 512 levels");
}

TEST(JsonText, ParseRefusesDeepNestingAndOutOfRangeNumbersAsBeyondLimits) {
  const std::string digits(400, '9');
  struct Case {
    std::string text;
    std::string error;
  } cases[] = {
      {nested(MAX_DEPTH + 1), "JSON nested deeper than 512 levels"},
      {nested(60000), "JSON nested deeper than 512 levels"},
      {R"({"ts":1,"data":)" + nested(60000) + "}", "JSON nested deeper than 512 levels"},
      {nested(60000).substr(0, 60000), "JSON nested deeper than 512 levels"},  // never closed
      {"1e999", "a number beyond the range of a double: 1e999"},
      {R"({"a":[1,-1e999]})", "a number beyond the range of a double: -1e999"},
      {R"({"v":17540E03415})", "a number beyond the range of a double: 17540E03415"},
      {digits, "a number beyond the range of a double: " + digits.substr(0, 40) + "..."},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(limit_error_of(c.text), c.error) << c.text.substr(0, 60);
  }
  // Large but finite numbers, tiny ones and the widest integers still read.
  Json edges = json_text::parse("[1.7976931348623157e308,1e-400,18446744073709551615,-9223372036854775808]");
  EXPECT_EQ(edges[0].get<double>(), 1.7976931348623157e308);
  EXPECT_EQ(edges[1].get<double>(), 0.0);
  EXPECT_TRUE(edges[2].is_number_unsigned());
  // Text that is not JSON stays a plain ValueError.
  EXPECT_EQ(limit_error_of("[1,").rfind("not JSON: ", 0), 0u);
}

TEST(JsonText, AFileThatHoldsNoJsonReadsAsNothing) {
  testing::TempDir dir;
  const std::filesystem::path file = dir.path() / "kept.json";
  EXPECT_FALSE(parse_file(file)) << "missing";
  EXPECT_FALSE(parse_file(dir.path())) << "a folder";
  for (const char* text : {"", "{\"cut\": ", "[[[[1e999]]]]"}) {
    std::ofstream(file) << text;
    EXPECT_FALSE(parse_file(file)) << text;
  }
  std::ofstream(file) << R"({"day": "2026-08-06", "hours": {}})";
  EXPECT_EQ(parse_file(file)->dump(), R"({"day":"2026-08-06","hours":{}})");
}

TEST(JsonText, Utf8Check) {
  for (std::string_view good : {"", "plain", "\xc3\xa5", "\xef\xbf\xbd", "\xf0\x9f\x98\x80"}) {
    EXPECT_TRUE(json_text::is_utf8(good)) << good;
  }
  // A stray continuation byte, a cut-off sequence, an overlong slash, a surrogate, past U+10FFFF.
  for (std::string_view bad : {"\x80", "a\xc3", "\xc0\xaf", "\xed\xa0\x80", "\xf4\x90\x80\x80"}) {
    EXPECT_FALSE(json_text::is_utf8(bad)) << bad;
  }
}

}  // namespace
}  // namespace corvale::json_text
