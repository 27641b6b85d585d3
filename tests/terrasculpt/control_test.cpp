/*
 * Checks how the editor asks for control of the robot and what it sends once control is granted,
 * refused or left unanswered. A test first scripts the replies with controller_answers, which also
 * starts recording commands and their times in sent. It then runs the editor call through
 * stepping, which moves the fake clock while the call sleeps on another thread. Afterwards it
 * compares the recorded commands, their order and the gaps between them. Replies are used up one
 * per request, so a test making several calls needs one for each grant it expects.
 */
#include <future>

#include <gtest/gtest.h>

#include "app/base/protocol.h"
#include "tests/fakes/failure.h"
#include "tests/fakes/fake_clock.h"
#include "tests/terrasculpt/editor_fixture.h"

namespace terrasculpt {
namespace {

using corvale::protocol::reply_envelope;
using corvale::testing::PublishedCommand;

constexpr const char* HAND_OVER =
    "The robot did not hand over control. If the Yarbo app is open on a phone, close it and try again.";

class Control : public ::testing::Test {
 protected:
  // Runs `call` on its own thread, stepping the clock whenever it sleeps, and gives its result.
  template <typename Call>
  auto stepping(Call call) {
    // The call blocks on the fake clock, so it needs a thread of its own while this one moves
    // time.
    auto done = std::async(std::launch::async, call);
    while (done.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready) {
      // The short limit matters when the call ends without sleeping again: the loop comes round
      // and sees that it is done instead of waiting for a sleeper. An exception from the call
      // comes out of get() below, so tests can wrap stepping in EXPECT_THROW.
      if (clock.wait_for_sleepers(1, std::chrono::milliseconds(20))) clock.step();
    }
    return done.get();
  }
  // Answers get_controller with the states given, one per request (none left: silence), and
  // notes when each command went out.
  void controller_answers(std::vector<Json> given) {
    // Shared: the cloud copies its responder for each publish.
    auto states = std::make_shared<std::vector<Json>>(std::move(given));
    cloud.respond([this, states](const PublishedCommand& command) {
      // Recorded before anything is filtered, so unanswered commands count too. Times are in
      // seconds since the fixture was built.
      sent.emplace_back(command.name + " " + command.bytes, clock.monotonic() - start);
      // Commands other than get_controller get no reply here, so the tests also show that the
      // editor does not depend on one for them.
      if (command.name != "get_controller" || states->empty()) return std::vector<Json>{};
      Json reply = reply_envelope(command.name, Json::object());
      // A marker for a reply with no state member at all, which differs from a state of null.
      if (states->front() == "<missing>") {
        reply.erase("state");
      } else {
        reply["state"] = states->front();
      }
      states->erase(states->begin());
      return std::vector<Json>{reply};
    });
  }
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& [line, at] : sent) out.push_back(line);
    return out;
  }

  corvale::testing::FakeClock clock;
  corvale::testing::YardCloud cloud;
  std::unique_ptr<Terrasculptor> editor = cloud.editor("", clock);
  double start = clock.monotonic();
  std::vector<std::pair<std::string, double>> sent;
};

// A grant already delivered when dock() asks must not count. With silence after that, the asks
// fall at about 0, 2, 4, 6 and 8 seconds, five in all, and dock() fails without sending a job
// command.
TEST_F(Control, AGrantFromBeforeTheRequestIsIgnored) {
  controller_answers({});
  cloud.deliver(reply_envelope("get_controller", Json::object()));
  EXPECT_EQ(corvale::testing::failure_text<TerrasculptError>([&] { stepping([&] { return editor->dock(); }); }),
            HAND_OVER);
  EXPECT_EQ(names(), std::vector<std::string>(5, "get_controller {}")) << "nothing but the asks";
  EXPECT_NEAR(sent.back().second, 8.0, 0.25) << "asked again about every 2 s";
}

// The state 1 refuses and the text "0" grants just as the number would. The second ask comes about
// 2 seconds after the first.
TEST_F(Control, ARefusalThenAGrantAsTextGrantsAtTheSecond) {
  controller_answers({1, "0"});
  EXPECT_TRUE(stepping([&] { return editor->take_control(); }));
  EXPECT_EQ(names(), (std::vector<std::string>{"get_controller {}", "get_controller {}",
                                               R"(set_working_state {"state":1,"source":"app"})"}));
  EXPECT_NEAR(sent[1].second, 2.0, 0.25);
}

// A state has to be a real zero to grant. A loose conversion could turn null or "zero" into 0 and
// hand over control by mistake. Where no grant is required, take_control returns false instead of
// throwing.
TEST_F(Control, StatesThatGrantNothing) {
  controller_answers({"<missing>", nullptr, "zero", Json::array({0}), 1.5, true});
  EXPECT_FALSE(stepping([&] { return editor->take_control(9.0, false); }));
  EXPECT_EQ(sent.back().first, R"(set_working_state {"state":1,"source":"app"})")
      << "sent even without a grant when none is required";
}

TEST_F(Control, APromptGrantIsFollowedByTheWorkingStateAfterAPause) {
  controller_answers({0});
  EXPECT_TRUE(stepping([&] { return editor->take_control(); }));
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[1].first, R"(set_working_state {"state":1,"source":"app"})");
  // The pause is a sleep on the fake clock, so the gap can be held to a millionth of a second.
  EXPECT_NEAR(sent[1].second - sent[0].second, 0.45, 1e-6);
}

// Ids that read as numbers become whole ones ("12" to 12, 7.9 to 7) while "evening" stays text.
// The percent is held within 0 to 100, so 150 gives 100 and -5 gives 0; null and false give 0. The
// result must carry the converted id.
TEST_F(Control, StartPlanCoercesItsIdAndPercent) {
  struct Case {
    Json plan_id;
    Json percent;
    const char* payload;
  };
  const std::vector<Case> cases = {
      {"12", nullptr, R"({"id":12,"percent":0})"}, {"evening", 50, R"({"id":"evening","percent":50})"},
      {7, 150, R"({"id":7,"percent":100})"},       {7, -5, R"({"id":7,"percent":0})"},
      {7.9, false, R"({"id":7,"percent":0})"},     {3, "40", R"({"id":3,"percent":40})"},
  };
  for (const Case& c : cases) {
    sent.clear();
    controller_answers({0});
    Json result = stepping([&] { return editor->start_plan(c.plan_id, c.percent); });
    // Control request, working state, then the plan. Fatal on failure, because index 2 is read
    // next.
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[2].first, std::string("start_plan ") + c.payload);
    EXPECT_EQ(result["planId"], Json::parse(c.payload)["id"]);
    EXPECT_EQ(result["controlGranted"], true);
  }
  sent.clear();
  controller_answers({});
  // The bad percent is found after the control request, so two commands have already gone out. The
  // unanswered request is made once and start_plan moves on.
  EXPECT_THROW(stepping([&] { return editor->start_plan(1, "lots"); }), corvale::ValueError);
  EXPECT_EQ(names(), (std::vector<std::string>{"get_controller {}", R"(set_working_state {"state":1,"source":"app"})"}))
      << "the soft request went out, the plan did not";
}

TEST_F(Control, JobCommandsGoAheadWithoutAGrantWhereTheyMay) {
  controller_answers({});
  EXPECT_EQ(stepping([&] { return editor->halt(); }), Json::parse(R"({"sent": true})"));
  EXPECT_EQ(stepping([&] { return editor->pause(); }), Json::parse(R"({"sent": true, "controlGranted": false})"));
  EXPECT_EQ(stepping([&] { return editor->resume(); }), Json::parse(R"({"sent": true, "controlGranted": false})"));
  std::vector<std::string> jobs;
  for (const auto& [line, at] : sent) {
    // Leaves out the control traffic, as the point here is which job commands go out without a
    // grant.
    if (!line.starts_with("get_controller") && !line.starts_with("set_working_state")) jobs.push_back(line);
  }
  EXPECT_EQ(jobs, (std::vector<std::string>{"dstop {}", "pause {}", "resume {}"}));
}

TEST_F(Control, DockAndStopEndTheJobOnceGranted) {
  // One grant for each of the two calls; a single one would leave stop() unanswered.
  controller_answers({0, 0});
  EXPECT_EQ(stepping([&] { return editor->dock(); }), Json::parse(R"({"sent": true})"));
  EXPECT_EQ(stepping([&] { return editor->stop(); }), Json::parse(R"({"sent": true})"));
  EXPECT_EQ(names(), (std::vector<std::string>{"get_controller {}", R"(set_working_state {"state":1,"source":"app"})",
                                               "dstop {}", "stop {}", R"(cmd_recharge {"cmd":2})", "get_controller {}",
                                               R"(set_working_state {"state":1,"source":"app"})", "dstop {}", "stop {}",
                                               R"(set_working_state {"state":0})"}));
  // Index 3 is the stop sent by dock() and index 4 its cmd_recharge, which has to follow after a
  // 0.3 second pause.
  EXPECT_NEAR(sent[4].second - sent[3].second, 0.3, 1e-6);
}

}  // namespace
}  // namespace terrasculpt
