/*
 * Checks how raw fault columns become the list of faults. episodes reads each column by itself and
 * gives one entry per stretch of a code, newest first. group then joins episodes of the same code
 * and start into events, significant drops the short ones that have cleared, and summarize counts
 * episodes for an overview. The difference between a fault that cleared and one whose end is
 * unknown runs through all four steps.
 */
#include "app/insight/faults.h"

#include <gtest/gtest.h>

#include "tests/fakes/table_rows.h"

namespace corvale::faults {
namespace {

using testing::table_rows;
using V = sqlite::Value;

// Builds rows of a time and one fault column.
sqlite::Rows one_column(const std::vector<std::pair<double, V>>& readings, const std::string& column = "stuck") {
  std::vector<std::vector<V>> rows;
  for (const auto& [ts, value] : readings) rows.push_back({ts, value});
  return table_rows({"ts", column}, rows);
}

// A null says nothing about the fault, so in the first case it neither ends the episode nor counts
// as a sample: 2 samples, 40 s from 10 to the zero at 50. A new code ends the old episode at 20
// but does not mark it cleared. Text such as " 4 " is read as a number and joins the 4.0 after it,
// while "True" is not taken for 1. The zero without a usable time clears nothing.
TEST(FaultEpisodes, OnlyAnExplicitZeroClears) {
  struct Case {
    const char* name;
    std::vector<std::pair<double, V>> readings;
    std::vector<std::string> expected;  // each episode's JSON, newest first
  };
  const Case cases[] = {
      {"nulls carry the episode on",
       {{10, 5}, {20, nullptr}, {30, nullptr}, {40, 5}, {50, 0}},
       {R"({"column":"stuck","label":"Stuck","code":5,"started":10.0,"lastSeen":40.0,"cleared":true,"clearedAt":50.0,"samples":2,"seconds":40.0})"}},
      {"a zero with nothing open", {{10, 0}, {20, 0}}, {}},
      {"a new code replaces the old one",
       {{10, 5}, {20, 7}},
       {R"({"column":"stuck","label":"Stuck","code":7,"started":20.0,"lastSeen":20.0,"cleared":false,"clearedAt":null,"samples":1,"seconds":0.0})",
        R"({"column":"stuck","label":"Stuck","code":5,"started":10.0,"lastSeen":20.0,"cleared":false,"clearedAt":null,"samples":1,"seconds":10.0})"}},
      {"a stored boolean text, a word and a blob are no reading",
       {{10, "True"}, {20, "abc"}, {30, sqlite::Blob{"\x01"}}, {40, " 4 "}, {50, 4.0}},
       {R"({"column":"stuck","label":"Stuck","code":4,"started":40.0,"lastSeen":50.0,"cleared":false,"clearedAt":null,"samples":2,"seconds":10.0})"}},
      {"a row without a readable time is skipped",
       {{10, 3}, {std::nan(""), 0}},
       {R"({"column":"stuck","label":"Stuck","code":3,"started":10.0,"lastSeen":10.0,"cleared":false,"clearedAt":null,"samples":1,"seconds":0.0})"}},
  };
  for (const Case& c : cases) {
    std::vector<Episode> found = episodes(one_column(c.readings));
    std::vector<std::string> dumped;
    for (const Episode& e : found) dumped.push_back(e.to_json().dump());
    EXPECT_EQ(dumped, c.expected) << c.name;
  }
}

TEST(FaultEpisodes, ColumnsAskedForAndColumnsNotSelected) {
  sqlite::Rows rows = table_rows({"ts", "stuck", "charge_error"}, {{10, 1, 2}});
  // An asked-for column that the rows lack is passed over without an error.
  std::vector<std::string> only = {"charge_error", "no_such_column"};
  std::vector<Episode> found = episodes(rows, only);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].label, "Charging fault");
  EXPECT_EQ(episodes(rows).size(), 2u);  // error_code and the rest were not selected
}

TEST(FaultGroup, OneSampleReportingTwoFieldsIsOneEvent) {
  sqlite::Rows rows = table_rows({"ts", "abnormal_error_code", "charge_error"},
                                 {{10, 12, 12}, {20, 12, 0}, {70, 9, nullptr}, {80, 0, nullptr}});
  // The two episodes with code 12 both start at 10 and become one event. The 9 starts at 70, is
  // newer, and comes first.
  std::vector<Json> events = group(episodes(rows));
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0]["code"], 9);
  EXPECT_EQ(events[1]["label"], "Charging fault, Fault");
  // The charge error closed first, so its episode comes first among the equal starts.
  EXPECT_EQ(events[1]["columns"], Json::array({"charge_error", "abnormal_error_code"}));
  // The charge error cleared at 20; the fault went on to 70 without clearing.
  EXPECT_EQ(events[1]["cleared"], false);
  EXPECT_EQ(events[1]["clearedAt"], nullptr);
  EXPECT_EQ(events[1]["lastSeen"], 70.0);
  EXPECT_EQ(events[1]["seconds"], 60.0);

  std::vector<Json> shown = significant(events, 30.0);
  ASSERT_EQ(shown.size(), 1u);  // the 9 cleared after 10 s
  EXPECT_EQ(shown[0]["code"], 12);
  std::vector<Json> open_short = significant(group(episodes(one_column({{10, 3}, {20, 3}}))), 30.0);
  EXPECT_EQ(open_short.size(), 1u);  // an uncleared 10 s is only a lower bound
}

TEST(FaultGroup, FieldsStillOpenFollowTheOrderTheyWereRead) {
  std::vector<Json> events = group(episodes(table_rows({"ts", "abnormal_error_code", "charge_error"}, {{10, 12, 12}})));
  ASSERT_EQ(events.size(), 1u);
  // The label has the same order as in the test above although the columns are reversed, so it
  // does not follow the column order.
  EXPECT_EQ(events[0]["label"], "Charging fault, Fault");
  EXPECT_EQ(events[0]["columns"], Json::array({"abnormal_error_code", "charge_error"}));
}

TEST(FaultSummary, CountsActiveEpisodesWithinTheHour) {
  std::vector<Episode> found = episodes(one_column({{10, 3}}));
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].seconds(), 0.0);
  // At 3609 the last sighting is 3599 s old and still active; at 3610 it is exactly 3600 s old and
  // no longer counts.
  EXPECT_EQ(summarize(found, 3609).dump(), R"({"total":1,"active":1,"codes":[3],"newest":10.0})");
  EXPECT_EQ(summarize(found, 3610)["active"], 0);
  EXPECT_EQ(summarize({}, 0).dump(), R"({"total":0,"active":0,"codes":[],"newest":null})");
}

}  // namespace
}  // namespace corvale::faults
