#include "tests/fakes/mutator.h"

#include <algorithm>
#include <array>
#include <string_view>

namespace corvale::testing {
namespace {

// Pieces that steer a JSON parser or a zlib stream into its rarer paths: structure, escapes,
// numbers at and past the range of a double, malformed UTF-8, a zlib header.
const std::array<std::string_view, 30> kTokens = {"[",        "]",           "{",
                                                  "}",        "\"",          ":",
                                                  ",",        "\\",          "\\u",
                                                  "\\ud800",  "\\n",         "null",
                                                  "true",     "-",           "e",
                                                  "E+",       ".",           "0",
                                                  "1e999",    "-1e999",      "1e-999",
                                                  "2e308",    "17540E03415", "18446744073709551616",
                                                  "\xff",     "\xc3",        "\xed\xa0\x80",
                                                  "\x78\x9c", "{\"a\":[",    "\":\""};

}  // namespace

std::string Mutator::mutate(std::string input, int edits) {
  const int count = 1 + static_cast<int>(below(static_cast<std::size_t>(std::max(edits, 1))));
  for (int n = 0; n < count; ++n) {
    const std::size_t at = below(input.size() + 1);
    switch (below(8)) {
      case 0:  // flip one bit
        if (!input.empty()) input[std::min(at, input.size() - 1)] ^= static_cast<char>(1 << below(8));
        break;
      case 1:  // one random byte
        input.insert(at, 1, static_cast<char>(below(256)));
        break;
      case 2:
      case 3: {
        std::string_view token = kTokens[below(kTokens.size())];
        input.insert(at, token);
        break;
      }
      case 4:  // delete a range
        input.erase(at, 1 + below(16));
        break;
      case 5: {  // repeat a range, up to deep nesting of what it holds
        if (input.empty()) break;
        const std::size_t from = below(input.size());
        const std::string piece = input.substr(from, 1 + below(8));
        const std::size_t times = chance(0.05) ? 500 + below(1500) : 1 + below(8);
        std::string repeated;
        repeated.reserve(piece.size() * times);
        for (std::size_t i = 0; i < times; ++i) repeated += piece;
        input.insert(at, repeated);
        break;
      }
      case 6:  // cut the end off
        input.resize(at);
        break;
      default:  // overwrite a byte with a digit or a letter that numbers use
        if (!input.empty()) input[std::min(at, input.size() - 1)] = "0123456789eE.-+"[below(15)];
        break;
    }
  }
  return input;
}

std::string Mutator::mutate_one_of(const std::vector<std::string>& corpus, int edits) {
  std::string input = corpus[below(corpus.size())];
  if (chance(0.2)) {
    const std::string& other = corpus[below(corpus.size())];
    input = input.substr(0, below(input.size() + 1)) + other.substr(below(other.size() + 1));
  }
  return mutate(std::move(input), edits);
}

}  // namespace corvale::testing
