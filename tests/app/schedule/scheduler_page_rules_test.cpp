// The engine on the table of cases the scheduler page's copies of its rules are tested on
// (tests/pages/scheduler_rules.json), so the page and the engine cannot drift apart.
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "app/base/json_text.h"
#include "app/schedule/scheduler.h"

namespace corvale::scheduler {
namespace {

Json shared_table() {
  std::ifstream in(std::string(CORVALE_SOURCE_DIR) + "/tests/pages/scheduler_rules.json");
  std::stringstream text;
  text << in.rdbuf();
  return json_text::parse(text.str());
}

TEST(SchedulerPageRules, TheEngineAgreesWithTheTableThePageIsTestedOn) {
  const Json table = shared_table();
  ASSERT_FALSE(table["dueOn"].empty());
  for (const Json& row : table["dueOn"]) {
    const auto date = LocalDate::parse(row["date"].get<std::string>());
    ASSERT_TRUE(date) << row;
    EXPECT_EQ(program_due_on(Program::from_json(row["program"]), *date), row["due"].get<bool>()) << row;
  }
  for (const Json& row : table["quiet"]) {
    Scheduler engine;
    engine.curfew = Curfew::from_json(row["curfew"]);
    const int minute = *to_minutes(row["time"].get<std::string>());
    const LocalTime when = LocalTime::civil(*LocalDate::parse("2026-06-01"), minute / 60, minute % 60);
    EXPECT_EQ(engine.curfew_active(when), row["quiet"].get<bool>()) << row;
  }
  for (const Json& row : table["minutes"]) {
    const auto minutes = to_minutes(row[0].get<std::string>());
    EXPECT_EQ(minutes ? Json(*minutes) : Json(nullptr), row[1]) << row;
  }
}

}  // namespace
}  // namespace corvale::scheduler
