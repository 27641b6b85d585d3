/*
 * Checks how time lost by the host computer is detected, measured and put into words. GapDetector
 * compares each tick's three clock readings with those of the tick before and returns a Gap with a
 * kind, or nothing. Gap turns itself into a sentence, and summarize adds up sleep spans inside a
 * time window. The readings are plain numbers, so no test has to wait or sleep.
 */
#include "app/insight/hostsleep.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace corvale::hostsleep {
namespace {

// Negative input is clamped to zero, and a whole result loses its decimal: 150 s is 2.5 minutes
// but 120 s is 2 minutes.
TEST(Human, Durations) {
  const std::pair<double, const char*> cases[] = {
      {45, "45 seconds"},  {-3, "0 seconds"},   {150, "2.5 minutes"}, {120, "2 minutes"},
      {600, "10 minutes"}, {5400, "1.5 hours"}, {7200, "2 hours"},    {172800, "2 days"},
  };
  for (const auto& [seconds, text] : cases) EXPECT_EQ(human(seconds), text) << seconds;
}

TEST(Summarize, ClipsToTheWindowAndCountsStretches) {
  // A 9-hour sleep ending 30 minutes into a one-hour window.
  std::vector<Span> one = {{1000.0 - 9 * 3600 + 1800, 1000.0 + 1800}};
  // The window is 1000 to 4600 and the span ends at 2800, so only 1800 s of the nine hours count.
  EXPECT_EQ(summarize(one, 1000.0, 1000.0 + 3600),
            "This computer was asleep for 30 minutes during this period and recorded nothing then.");
  std::vector<Span> two = {one[0], {1000.0 + 3000, 1000.0 + 3000 + 9 * 3600}};
  // The second span starts at 4000 and is cut at 4600, adding 10 minutes to the first 30.
  EXPECT_EQ(summarize(two, 1000.0, 1000.0 + 3600),
            "This computer was asleep for 40 minutes during this period, across 2 separate stretches, and recorded "
            "nothing then.");
  // This window, 3000 to 3500, lies wholly between the two spans, so there is nothing to say.
  EXPECT_EQ(summarize(two, 1000.0 + 2000, 1000.0 + 2500), "");
  EXPECT_EQ(summarize({}, std::nullopt, std::nullopt), "");
}

// One tick's clocks. In the cases below, running stands still during a suspend while continuous
// keeps counting; that difference is what tells the kinds apart.
struct Reading {
  double wall;
  double running;
  std::optional<double> continuous;
};

TEST(GapDetector, ClassifiesTheSecondReading) {
  struct Case {
    const char* what;
    Reading second;
    bool have_continuous;
    std::optional<Gap> expected;
  };
  const Reading first = {1000, 500, 2000};
  // A tick is due after 20 s, so 79 s of wall time is an overshoot of 59. Past the threshold, the
  // other clocks decide: only running lagging means suspended, both lagging means the wall clock
  // was moved, and neither lagging means the process was held up. Without a continuous reading the
  // kind is unknown. A wall clock that goes backwards gives no gap.
  const std::vector<Case> cases = {
      {"suspended 85 s", {1085, 520, 2085}, true, Gap{1000, 1085, "suspended"}},
      {"clock changed", {1085, 520, 2020}, true, Gap{1000, 1085, "clock-change"}},
      {"process starved", {1085, 585, 2085}, true, Gap{1000, 1085, "stall"}},
      {"no continuous clock", {1085, 520, std::nullopt}, false, Gap{1000, 1085, "unknown"}},
      {"continuous unreadable", {1085, 520, std::nullopt}, true, Gap{1000, 1085, "unknown"}},
      {"overshoot 59 s", {1079, 520, 2079}, true, std::nullopt},
      {"overshoot 60 s", {1080, 520, 2080}, true, Gap{1000, 1080, "suspended"}},
      {"clock set back an hour", {1000 - 3600 + 20, 520, 2020}, true, std::nullopt},
      {"on time", {1020, 520, 2020}, true, std::nullopt},
  };
  for (const Case& c : cases) {
    // The detector remembers its last tick, so each case needs a new one.
    GapDetector detector(TICK_S, MIN_GAP_S, c.have_continuous);
    EXPECT_EQ(detector.observe(first.wall, first.running, first.continuous), std::nullopt) << "first tick";
    EXPECT_EQ(detector.observe(c.second.wall, c.second.running, c.second.continuous), c.expected) << c.what;
  }
}

TEST(GapDetector, ComparesWithTheTickJustBefore) {
  GapDetector detector;
  EXPECT_EQ(detector.observe(1000, 500, 2000), std::nullopt);
  EXPECT_EQ(detector.observe(1200, 520, 2200), (Gap{1000, 1200, "suspended"}));
  // Measured from the first tick this would be 220 s and another gap; measured from the second it
  // is an ordinary 20 s.
  EXPECT_EQ(detector.observe(1220, 540, 2220), std::nullopt);
}

TEST(Gap, SentencesAndLostTime) {
  struct Case {
    Gap gap;
    const char* sentence;
    bool lost;
  };
  // A clock change is the one kind that loses no recording time, since the computer kept running.
  const std::vector<Case> cases = {
      {{1000, 1085, "suspended"}, "This computer was asleep for 85 seconds and recorded nothing.", true},
      {{1000, 1150, "clock-change"}, "This computer's clock moved by 2.5 minutes.", false},
      {{1000, 1600, "stall"}, "Corvale was frozen out for 10 minutes and recorded nothing.", true},
      {{1000, 8200, "unknown"}, "This computer stopped running for 2 hours and recorded nothing.", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.gap.describe(), c.sentence);
    EXPECT_EQ(c.gap.lost(), c.lost) << c.gap.kind;
  }
  // An end before the start gives zero seconds, not a negative length.
  EXPECT_EQ((Gap{1000, 900, "suspended"}).seconds(), 0.0);
}

}  // namespace
}  // namespace corvale::hostsleep
