/*
 * Checks how the text of a connection error is turned into who is to blame and a sentence for the
 * user. Both answers come from an ordered table of signs in which the first matching row decides,
 * so the cases include texts that fit two rows. The same cases then serve to show that no sentence
 * repeats the error it explains.
 */
#include "app/robot/reaching.h"

#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace corvale::reaching {
namespace {

// Row sentences, looked up by blame where the blame is unique to one row.
std::string_view row_sentence(std::size_t row) { return SIGNS.at(row - 1).sentence; }

// Rows are counted from 1, which leaves 0 free to mean that nothing matched.
struct Case {
  std::string text;
  std::string_view blame;
  std::size_t row;  // 0: no row matches
};

const std::vector<Case> CASES = {
    {"Invalid username or password", "yours", 1},
    {"INVALID USERNAME OR PASSWORD", "yours", 1},
    {"AuthenticationError: refused", "yours", 1},
    {"HTTP 401 from /auth/login", "yours", 1},
    {"Unauthorized", "yours", 1},
    {"wrong password", "yours", 1},
    {"Connection Refused: broker unavailable.", "yarbo", 2},
    {"Connection Refused: not authorised. not authorized", "yarbo", 2},
    {"server unavailable", "yarbo", 2},
    {"MQTT connection failed: [SSL: UNEXPECTED_EOF_WHILE_READING] EOF", "yarbo", 3},
    {"EOF occurred in violation of protocol", "yarbo", 3},
    {"Connection reset by peer", "yarbo", 3},
    {"broken pipe", "yarbo", 3},
    {"SSLZeroReturnError", "yarbo", 3},
    {"Temporary failure in name resolution", "here", 4},
    {"nodename nor servname provided, or not known", "here", 4},
    {"Network is unreachable", "here", 4},
    {"No route to host", "here", 4},
    {"The read operation timed out", "yarbo", 5},
    {"Timeout waiting for reply", "yarbo", 5},
    // Overlaps: the earlier row decides.
    {"401 after the request timed out", "yours", 1},
    {"MQTT connection failed: Connection refused", "yarbo", 2},
    {"getaddrinfo failed: timed out", "here", 4},
    // Nothing matches.
    {"", "unknown", 0},
    {"the robot said something odd", "unknown", 0},
};

TEST(ReachingTest, EveryRowAndOverlapDecidesBlameAndSentence) {
  for (const Case& c : CASES) {
    EXPECT_EQ(blame(c.text), c.blame) << c.text;
    // Rows 2, 3 and 5 share one blame, so only the sentence tells which of them matched.
    EXPECT_EQ(explain(c.text), c.row == 0 ? UNKNOWN : row_sentence(c.row)) << c.text;
  }
}

TEST(ReachingTest, AnErrorReadsAsItsText) {
  std::runtime_error error("MQTT connection failed: TLS report UNEXPECTED_EOF");
  EXPECT_EQ(blame(error), "yarbo");
  EXPECT_EQ(explain(error), row_sentence(3));
  // An error without a message is treated like any unmatched text.
  EXPECT_EQ(blame(std::runtime_error("")), "unknown");
}

TEST(ReachingTest, SentencesAreWholeAndNeverEchoTheError) {
  const std::string marker = "zq-7781-marker";
  for (const Case& c : CASES) {
    std::string text = c.text + " " + marker;
    std::string_view sentence = explain(text);
    EXPECT_EQ(sentence.find(marker), std::string_view::npos) << text;
    // An empty text is found at position 0 of every string, so this check would fail for that
    // case.
    if (!c.text.empty()) {
      EXPECT_EQ(sentence.find(c.text), std::string_view::npos) << text;
    }
    // This stops the test first, because back() on an empty view is undefined.
    ASSERT_FALSE(sentence.empty());
    EXPECT_EQ(sentence.back(), '.') << sentence;
  }
}

}  // namespace
}  // namespace corvale::reaching
