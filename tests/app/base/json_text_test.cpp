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

// Text that is not JSON keeps the library parser's own message, place and all, and never
// reads as beyond the limits.
TEST(JsonText, TextThatIsNotJsonKeepsTheParsersMessage) {
  const std::string never_closed(120, '[');
  const struct {
    std::string text;
    std::string message;  // empty: as the library's plain parse words it
  } cases[] = {
      {"",
       "[json.exception.parse_error.101] parse error at line 1, column 1: syntax error while parsing value - "
       "unexpected end of input; expected '[', '{', or a literal"},
      {"{} x",
       "[json.exception.parse_error.101] parse error at line 1, column 4: syntax error while parsing value - "
       "invalid literal; last read: '{} x'; expected end of input"},
      {R"({"k":[1,{"j":tru}]})",
       "[json.exception.parse_error.101] parse error at line 1, column 17: syntax error "
       "while parsing value - invalid literal; last read: '\"j\":tru}'"},
      {"[1,", ""},
      {R"({"a" 1})", ""},
      {"[1 2]", ""},
      {"{}}", ""},
      {"\"\xff\"", ""},
      {"\"a\nb\"", ""},
      {R"("\ud800")", ""},
      {"01", ""},
      {"1e", ""},
      {"{'a':1}", ""},
      {R"({"a":1,})", ""},
      {"/* c */ 1", ""},
      {never_closed, ""},
      {"[" + std::string(40000, '{') + "]", ""},  // an open object needs a key first
  };
  for (const auto& c : cases) {
    std::string library;
    try {
      [[maybe_unused]] const Json accepted = Json::parse(c.text);
    } catch (const Json::parse_error& e) {
      library = e.what();
    }
    ASSERT_FALSE(library.empty()) << c.text.substr(0, 40);
    EXPECT_EQ(limit_error_of(c.text), "not JSON: " + (c.message.empty() ? library : c.message)) << c.text.substr(0, 40);
  }
}

// An object of `count` keys k0, k1, ..., after which k7 and k0 come again.
std::string keyed(int count) {
  std::string text = "{";
  for (int i = 0; i < count; ++i) text += "\"k" + std::to_string(i) + "\":" + std::to_string(i) + ",";
  return text + R"("k7":"last","k0":[]})";
}

// `item` repeated in an array of at most `size` bytes.
std::string array_of(std::string_view item, std::size_t size) {
  std::string text = "[";
  while (text.size() + item.size() + 2 <= size) {
    if (text.size() > 1) text += ',';
    text += item;
  }
  return text + "]";
}

// Many small objects, many arrays, and objects of many keys: each is read whole, with a key
// that comes twice keeping its first place and its last value, as the library's own builder
// leaves it. The two of a mebibyte, as large as a request body may be, once cost minutes.
TEST(JsonText, ParseBuildsWhatTheLibraryBuildsWhateverTheShape) {
  const std::size_t mebibyte = 1024 * 1024;
  const std::string texts[] = {
      array_of("{}", 64 * 1024),
      array_of("[]", 64 * 1024),
      array_of(R"({"a":1,"b":[true,null,"x"]})", 64 * 1024),
      keyed(10),
      keyed(40),  // past the size at which an object's keys are indexed
      R"({"b":1,"a":2,"b":{"c":3,"c":4},"a":[5]})",
      R"({"s":"caf\u00e9 \ud83c\udf31 \"q\"","r":-0.5e-3,"u":18446744073709551615,"i":-9223372036854775808})",
      "\xef\xbb\xbf [ 1 , { } ]\n",
      "17",
  };
  for (const std::string& text : texts) {
    EXPECT_EQ(json_text::parse(text).dump(), Json::parse(text).dump()) << text.substr(0, 40);
  }
  EXPECT_TRUE(compact(json_text::parse(keyed(40)))
                  .starts_with(R"({"k0":[],"k1":1,"k2":2,"k3":3,"k4":4,"k5":5,"k6":6,"k7":"last","k8":8,)"));

  const Json objects = json_text::parse(array_of("{}", mebibyte));
  EXPECT_EQ(objects.size(), 349525u);
  EXPECT_EQ(objects.back(), Json::object());
  // The library's own ordered parse takes a minute over a mebibyte of keys: checked by hand.
  const int count = 70000;
  const std::string many_keys = keyed(count);
  ASSERT_GT(many_keys.size(), mebibyte - 50000);
  ASSERT_LE(many_keys.size(), mebibyte);
  const Json many = json_text::parse(many_keys);
  EXPECT_EQ(many.size(), static_cast<std::size_t>(count));
  EXPECT_EQ(many.begin().key(), "k0");
  EXPECT_EQ(many.begin().value(), Json::array());
  EXPECT_EQ(std::next(many.begin(), 7).value(), "last");
  EXPECT_EQ(std::next(many.begin(), 40000).value(), 40000);
  EXPECT_EQ((--many.end()).key(), "k" + std::to_string(count - 1));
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
