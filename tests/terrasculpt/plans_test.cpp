/*
 * Checks how the editor reads plans out of the robot's replies, what it sends when saving or
 * deleting one, and when it has the robot sort its plans first. The editor talks to an in-process
 * yard, and a test may replace single answers to script odd or absent replies. What was published
 * is then compared as exact text, so member order and escaping count. The last test covers the id
 * helpers, which work on plain Json.
 */
#include <gtest/gtest.h>

#include "app/base/errors.h"
#include "app/base/json_text.h"
#include "app/base/protocol.h"
#include "tests/fakes/failure.h"
#include "tests/fakes/log_capture.h"
#include "tests/terrasculpt/editor_fixture.h"

namespace terrasculpt {
namespace {

using corvale::protocol::reply_envelope;
using corvale::testing::failure_text;
using testing::failure_after;

class Plans : public ::testing::Test {
 protected:
  // Answers read_all_plan with `data`, everything else from the yard.
  void plans_reply(Json data) {
    // Captures data by value, because the responder is still called after this method has
    // returned.
    cloud.respond([this, data](const corvale::testing::PublishedCommand& command) {
      if (command.name == "read_all_plan") return std::vector<Json>{reply_envelope("read_all_plan", data)};
      return cloud.yard_answer(command);
    });
  }
  std::vector<std::string> sent() const {
    std::vector<std::string> lines;
    for (const auto& command : cloud.published()) lines.push_back(command.name + " " + command.bytes);
    return lines;
  }

  corvale::testing::FakeClock clock;
  corvale::testing::YardCloud cloud;
  std::unique_ptr<Terrasculptor> editor = cloud.editor("", clock);
};

// Plans are found in a bare list, under data, plans or plan, and one data deeper, but not two
// deeper. An empty plans list does not hide a filled plan list. Entries that are not objects, such
// as 7 and "x", are dropped, while repeated plans are kept.
TEST_F(Plans, ReadingFindsTheListInTheRobotsNesting) {
  const Json plan = {{"id", 4}, {"name", "Edges"}, {"areaIds", {1}}, {"colour", "red"}};
  const Json one = Json::array({plan});
  const std::vector<std::pair<Json, Json>> cases = {
      {{{"data", {plan, plan, 7}}}, {plan, plan}},
      {nullptr, Json::array()},
      {"plans", Json::array()},
      {{{"plans", one}}, one},
      {{{"plan", one}}, one},
      {{{"plans", Json::array()}, {"plan", one}}, one},
      {{{"data", {{"data", one}}}}, one},
      {{{"data", {{"data", {{"data", one}}}}}}, Json::array()},
      {{plan, "x"}, one},
  };
  for (const auto& [data, plans] : cases) {
    plans_reply(data);
    EXPECT_EQ(editor->read_plans(), plans) << data;
  }
  EXPECT_EQ(cloud.published()[0].bytes, "{}");
}

// Ids given as "7", "3" or 2.0 go out as whole numbers and a name of 12 as text. Unknown members
// are dropped, and the member order is fixed whatever order came in. A missing enable_self_order
// becomes true, 0 becomes false and "yes" becomes true. Letters outside ASCII are escaped.
TEST_F(Plans, ASaveSendsThePlanAsTheRobotTakesIt) {
  struct Case {
    Json plan;
    const char* payload;
  };
  const std::vector<Case> cases = {
      {{{"id", "7"}, {"name", "Back"}, {"areaIds", {"3", 4}}},
       R"({"id":7,"name":"Back","areaIds":[3,4],"enable_self_order":true})"},
      {{{"enable_self_order", 0}, {"areaIds", {2.0}}, {"name", 12}, {"id", 3}, {"extra", true}},
       R"({"id":3,"name":"12","areaIds":[2],"enable_self_order":false})"},
      {{{"id", 2}, {"name", "Tür"}, {"areaIds", {1}}, {"enable_self_order", "yes"}},
       R"({"id":2,"name":"T\u00fcr","areaIds":[1],"enable_self_order":true})"},
  };
  for (const Case& c : cases) {
    cloud.clear_published();
    editor->save_plan(c.plan);
    EXPECT_EQ(sent(), std::vector<std::string>{std::string("save_plan ") + c.payload});
  }
}

// The list passed along holds ids 2 and 1, which would call for a sort. Nothing is published, so
// the plan is checked before the sort and a refused save leaves the robot's order alone.
TEST_F(Plans, APlanThatCannotBeSavedSendsNothing) {
  const std::vector<std::pair<Json, std::string>> refusals = {
      {{{"id", 1}}, "a plan needs 'name' to be saved"},
      {{{"name", "x"}, {"areaIds", {1}}}, "a plan needs 'id' to be saved"},
      {{{"id", 1}, {"name", "Front"}, {"areaIds", Json::array()}}, "plan 'Front' would be left with no areas"},
      {{{"id", 1}, {"name", "Bob's"}, {"areaIds", Json::array()}}, "plan \"Bob's\" would be left with no areas"},
  };
  for (const auto& [plan, text] : refusals) {
    EXPECT_EQ(failure_text<TerrasculptError>([&] {
                editor->save_plan(plan, Json::array({{{"id", 2}}, {{"id", 1}}}));
              }),
              text);
  }
  // Ids that cannot be converted raise ValueError, unlike the refusals above, which are
  // TerrasculptErrors with a text for the user.
  for (const Json& plan : {Json{{"id", "seven"}, {"name", "x"}, {"areaIds", {1}}},
                           Json{{"id", 1}, {"name", "x"}, {"areaIds", {nullptr}}}}) {
    EXPECT_THROW(editor->save_plan(plan), corvale::ValueError) << plan;
  }
  EXPECT_TRUE(cloud.published().empty()) << "not even the sort";
}

// The order 3, 1, 2 asks for a sort to [1,2,3]. When its wait of SORT_TIMEOUT runs out, the
// failure is logged and the save still goes through, since a failed sort must not cost the user
// the edit.
TEST_F(Plans, PlansOutOfOrderAreSortedBeforeAWriteEvenWhenTheSortIsUnanswered) {
  corvale::testing::LogCapture log;
  cloud.respond([this](const corvale::testing::PublishedCommand& command) {
    // Swallows the sort, so the editor has to sit out its wait; failure_after relies on finding it
    // asleep.
    if (command.name == "sort_plan") return std::vector<Json>{};
    return cloud.yard_answer(command);
  });
  const Json plans = Json::array({{{"id", 3}}, {{"id", 1}}, {{"id", 2}}});
  EXPECT_EQ(failure_after(clock, SORT_TIMEOUT,
                          [&] {
                            editor->save_plan({{"id", 5}, {"name", "New"}, {"areaIds", {1}}}, plans);
                          }),
            corvale::testing::NO_FAILURE);
  EXPECT_EQ(sent(),
            (std::vector<std::string>{R"(sort_plan {"ids":[1,2,3]})",
                                      R"(save_plan {"id":5,"name":"New","areaIds":[1],"enable_self_order":true})"}));
  EXPECT_TRUE(log.contains("sort_plan before a plan write failed: No reply to sort_plan within 30s.")) << log.text();
  EXPECT_EQ(cloud.yard().plans().back()["id"], 5);
}

TEST_F(Plans, PlansInOrderOrNotGivenAreNotSorted) {
  for (const Json& plans : {Json(), Json::array(), Json::array({{{"id", 1}}, {{"id", 2}}, {{"id", 3}}})}) {
    cloud.clear_published();
    editor->delete_plan("1", plans);
    EXPECT_EQ(sent(), std::vector<std::string>{R"(del_plan {"id":1})"}) << plans;
    // The delete takes plan 1 from the yard, so the next round needs the seeds back.
    cloud.yard().set_plans(corvale::testing::FakeYard::seeded_plans());
  }
}

TEST_F(Plans, ASortTheRobotDoesIsLogged) {
  corvale::testing::LogCapture log;
  cloud.yard().set_plans(Json::array({{{"id", 2}}, {{"id", 1}}}));
  std::optional<Json> reply = editor->put_plans_in_order(editor->read_plans());
  ASSERT_TRUE(reply);
  EXPECT_EQ((*reply)["topic"], "sort_plan");
  EXPECT_TRUE(log.contains(R"(sort_plan [1, 2]: robot replied {"topic":"sort_plan")")) << log.text();
  // The first call sorted the yard, so a fresh read is in order and there is no reply to return.
  EXPECT_EQ(editor->put_plans_in_order(editor->read_plans()), std::nullopt);
}

// For ids_in_order, no value means there is nothing to sort; otherwise it gives the sorted ids
// with repeats kept, so 2, 2, 1 gives 1, 2, 2. The next id is the highest plus one and fills no
// gaps: 3 and 10 give 11. Entries without a usable id are skipped, and "1" counts as 1.
TEST(PlanIds, OrderAndNextIdNeedNoEditor) {
  struct Case {
    Json plans;
    std::optional<Json> in_order;
    long long next;
  };
  const std::vector<Case> cases = {
      {nullptr, std::nullopt, 1},
      {Json::array(), std::nullopt, 1},
      {Json::array({{{"id", 3}}, {{"id", 10}}}), std::nullopt, 11},
      {Json::array({{{"id", 2}}, {{"id", 2}}, {{"id", 1}}}), Json::array({1, 2, 2}), 3},
      {Json::array({{{"id", 3}}, 7, {{"id", nullptr}}, {{"name", "x"}}, {{"id", "1"}}}), Json::array({1, 3}), 4},
      {Json::array({{{"id", nullptr}}}), std::nullopt, 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Terrasculptor::ids_in_order(c.plans), c.in_order) << c.plans;
    EXPECT_EQ(Terrasculptor::next_plan_id(c.plans), c.next) << c.plans;
  }
}

}  // namespace
}  // namespace terrasculpt
