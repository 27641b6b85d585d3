#include "app/insight/hostsleep.h"

#include <gtest/gtest.h>

namespace corvale::hostsleep {
namespace {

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
  EXPECT_EQ(summarize(one, 1000.0, 1000.0 + 3600),
            "This computer was asleep for 30 minutes during this period and recorded nothing then.");
  std::vector<Span> two = {one[0], {1000.0 + 3000, 1000.0 + 3000 + 9 * 3600}};
  EXPECT_EQ(summarize(two, 1000.0, 1000.0 + 3600),
            "This computer was asleep for 40 minutes during this period, across 2 separate stretches, and recorded "
            "nothing then.");
  EXPECT_EQ(summarize(two, 1000.0 + 2000, 1000.0 + 2500), "");
  EXPECT_EQ(summarize({}, std::nullopt, std::nullopt), "");
}

}  // namespace
}  // namespace corvale::hostsleep
