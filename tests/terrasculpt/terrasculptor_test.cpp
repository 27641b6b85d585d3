/*
 * Follows an editor from connecting through publishing to waiting for replies. Connecting makes a
 * client, signs in and binds one robot of the account, and a failure on the way closes that client
 * again. A command publishes its payload, then scans the replies that arrived after it was issued
 * until one carries its name or the time limit passes. The waits run on a fake clock, so the
 * limits are checked without spending real seconds.
 */
#include "terrasculpt/terrasculptor.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/base/json_text.h"
#include "app/base/protocol.h"
#include "tests/fakes/failure.h"
#include "tests/terrasculpt/editor_fixture.h"
#include "vandrel/codec.h"
#include "vandrel/exceptions.h"

namespace terrasculpt {
namespace {

using corvale::protocol::reply_envelope;
using corvale::testing::failure_text;
using testing::failure_after;
using testing::silence;

// One account and the robot asked for. An empty wanted takes the first robot listed, and failure
// is compared only in the cases where bound is empty.
struct ChoiceCase {
  std::vector<std::string> account;
  std::string wanted;
  std::string bound;  // empty: connect fails
  std::string failure;
};

TEST(TerrasculptorConnect, BindsTheWantedRobotOrTheFirstAndClosesWhatFailed) {
  const std::vector<ChoiceCase> cases = {
      {{"ROBOTA", "ROBOTB"}, "", "ROBOTA", ""},
      {{"ROBOTA", "ROBOTB"}, "ROBOTB", "ROBOTB", ""},
      {{"ROBOTA", "ROBOTB"}, "ROBOTC", "", "Serial ROBOTC not on this account."},
      {{}, "", "", "No robots on this Yarbo account."},
  };
  for (const ChoiceCase& c : cases) {
    SCOPED_TRACE(c.wanted);
    corvale::testing::YardCloud cloud(c.account);
    // The editor keeps a pointer to this clock, so the clock is declared first and outlives it.
    corvale::testing::FakeClock clock;
    Terrasculptor editor("owner@example.com", "pw", c.wanted, EditorOptions{cloud.links(), &clock});
    if (c.bound.empty()) {
      // A failed connect must leave no half-bound editor: the serial and client stay unset, the
      // client it made is closed, and a later publish is refused with a plain message.
      EXPECT_EQ(failure_text<TerrasculptError>([&] { editor.connect(); }), c.failure);
      EXPECT_EQ(editor.serial(), std::nullopt);
      EXPECT_EQ(editor.client(), nullptr);
      EXPECT_EQ(cloud.closes(), 1) << "the client made for the failed connect is closed";
      EXPECT_EQ(failure_text<TerrasculptError>([&] { editor.publish("save_plan", {}); }),
                "The map editor is not connected to a robot.");
    } else {
      EXPECT_EQ(editor.connect().serial(), c.bound);
      EXPECT_NE(editor.client(), nullptr);
      EXPECT_EQ(cloud.closes(), 0);
    }
  }
}

TEST(TerrasculptorConnect, ACloudRefusalPassesThroughUnchanged) {
  corvale::testing::YardCloud cloud;
  cloud.on_login([](const std::string&, const std::string&) {
    throw vandrel::AuthenticationError("Invalid username or password");
  });
  Terrasculptor editor("owner@example.com", "wrong", "", EditorOptions{cloud.links()});
  // The cloud's own exception type has to survive, because the session decides by type whether to
  // reconnect. Wrapped in a TerrasculptError it would count as final.
  EXPECT_EQ(failure_text<vandrel::AuthenticationError>([&] { editor.connect(); }), "Invalid username or password");
  EXPECT_EQ(cloud.closes(), 1);
}

TEST(TerrasculptorConnect, CloseAndScopesEndTheLink) {
  corvale::testing::YardCloud cloud;
  {
    // The client is made by connect and not by the constructor, so closing an editor that was not
    // connected has nothing to close.
    Terrasculptor never("owner@example.com", "pw", "", EditorOptions{cloud.links()});
    never.close();
  }
  EXPECT_EQ(cloud.links_made(), 0) << "an editor never connected makes no client and closes none";
  EXPECT_EQ(cloud.closes(), 0);

  { auto editor = cloud.editor(); }
  EXPECT_EQ(cloud.closes(), 1) << "an editor dropped without close() closes its own client";

  Terrasculptor scoped("owner@example.com", "pw", "", EditorOptions{cloud.links()});
  EXPECT_EQ(failure_text<std::runtime_error>([&] {
              // The scope connects the editor, as the serial shows, and closes it while the
              // exception unwinds. The error itself must come through unchanged.
              EditorScope scope(scoped);
              EXPECT_EQ(scope->serial(), testing::SERIAL);
              throw std::runtime_error("work failed");
            }),
            "work failed");
  EXPECT_GE(cloud.closes(), 2) << "leaving the scope by an error closes the editor";
}

TEST(TerrasculptorPublish, PlainCompactJsonUnlessTheFirmwareCompresses) {
  corvale::testing::YardCloud cloud;
  // The robot stays silent, which is no hindrance here: publish sends and returns without waiting
  // for a reply.
  cloud.respond(silence());
  auto editor = cloud.editor();
  const corvale::Json payload = corvale::Json::parse(R"({"name": "Tür", "id": 7, "areaIds": [3, 1]})");
  editor->publish("save_plan", payload);
  ASSERT_EQ(cloud.published().size(), 1u);
  EXPECT_EQ(cloud.published()[0].topic, "snowbot/YARDROBOT001/app/save_plan");
  // Spaces are dropped, the members keep their order and the ü is written as an escape, so the
  // bytes are plain ASCII.
  EXPECT_EQ(cloud.published()[0].bytes, R"({"name":"T\u00fcr","id":7,"areaIds":[3,1]})");

  // The editor is not reconnected in between, so the firmware must be consulted again for the
  // second publish. Its bytes are now zlib data, yet they decode to the same payload.
  cloud.set_firmware(std::array<int, 3>{3, 9, 0});
  editor->publish("save_plan", payload);
  EXPECT_TRUE(vandrel::codec::is_zlib_compressed(cloud.published()[1].bytes));
  EXPECT_EQ(cloud.published()[1].payload, payload);
}

class TerrasculptorCommand : public ::testing::Test {
 protected:
  // The clock comes first because the editor waits on it, and the cloud precedes the editor that
  // uses its clients. Destruction runs the other way round.
  corvale::testing::FakeClock clock;
  corvale::testing::YardCloud cloud;
  std::unique_ptr<Terrasculptor> editor = cloud.editor("", clock);
};

TEST_F(TerrasculptorCommand, AReplyFromBeforeThePublishIsNeverTaken) {
  cloud.respond(silence());
  // This reply has the right name but arrives before the command. Taking it would report success
  // for something the robot has not answered, so the command must run into its default limit of 20
  // seconds.
  cloud.deliver(reply_envelope("save_plan", corvale::Json::object()));
  EXPECT_EQ(failure_after(clock, 20.0,
                          [&] {
                            editor->command("save_plan", {{"id", 1}});
                          }),
            "No reply to save_plan within 20s.");
}

TEST_F(TerrasculptorCommand, TakesTheFirstObjectReplyOfItsNameWhole) {
  const corvale::Json answer = {{"topic", "save_plan"}, {"state", 0}, {"msg", ""}, {"data", {{"ok", 1}}}, {"x", 2}};
  cloud.respond([&](const corvale::testing::PublishedCommand&) {
    // Five entries must be passed over before the answer: a reply to another command, an array, a
    // bare string that equals the name, and two objects without a topic. The answer is returned
    // with all its members, x included, and the later save_plan reply is not used.
    return std::vector<corvale::Json>{reply_envelope("read_all_plan", corvale::Json::array()),
                                      corvale::Json::array({1, 2}),
                                      "save_plan",
                                      {{"_raw", "garbled"}},
                                      {{"state", 0}},
                                      answer,
                                      reply_envelope("save_plan", "later")};
  });
  EXPECT_EQ(editor->command("save_plan", corvale::Json::object()), answer);
}

TEST_F(TerrasculptorCommand, StateDecidesSuccess) {
  struct Case {
    const char* reply;
    const char* failure;  // null: success
  };
  // A missing or null state succeeds, and so do 0, 0.0 and false, whatever msg says. The string
  // "0" is not a zero and fails, as do true and 1. When msg is empty or 0 there is no text to
  // show, so the error carries the whole reply as compact JSON.
  const std::vector<Case> cases = {
      {R"({"topic": "save_plan", "msg": "busy"})", nullptr},
      {R"({"topic": "save_plan", "state": null, "msg": "busy"})", nullptr},
      {R"({"topic": "save_plan", "state": 0, "msg": "busy"})", nullptr},
      {R"({"topic": "save_plan", "state": 0.0, "msg": "busy"})", nullptr},
      {R"({"topic": "save_plan", "state": false, "msg": "busy"})", nullptr},
      {R"({"topic": "save_plan", "state": true, "msg": "busy"})", "save_plan failed: busy"},
      {R"({"topic": "save_plan", "state": "0", "msg": "busy"})", "save_plan failed: busy"},
      {R"({"topic": "save_plan", "state": 1, "msg": "busy"})", "save_plan failed: busy"},
      {R"({"topic": "save_plan", "state": 1, "msg": ""})",
       R"(save_plan failed: {"topic":"save_plan","state":1,"msg":""})"},
      {R"({"topic": "save_plan", "state": 2, "msg": 0, "data": null})",
       R"(save_plan failed: {"topic":"save_plan","state":2,"msg":0,"data":null})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reply);
    const corvale::Json reply = corvale::Json::parse(c.reply);
    cloud.respond([&](const corvale::testing::PublishedCommand&) { return std::vector<corvale::Json>{reply}; });
    // The returned reply is checked inside the lambda, since on a failure there is none. When
    // nothing is thrown, failure_text yields NO_FAILURE, which the next line expects for the cases
    // with a null failure.
    std::string failure = failure_text<TerrasculptError>([&] { EXPECT_EQ(editor->command("save_plan", {}), reply); });
    EXPECT_EQ(failure, c.failure ? c.failure : corvale::testing::NO_FAILURE);
  }
}

TEST_F(TerrasculptorCommand, TheTimeLimitIsNamedInWholeSeconds) {
  cloud.respond(silence());
  // The text names whole seconds, so a limit of 2.5 appears as 2s.
  for (auto [limit, text] :
       std::vector<std::pair<double, std::string>>{{25.0, "No reply to read_all_plan within 25s."},
                                                   {20.0, "No reply to read_all_plan within 20s."},
                                                   {2.5, "No reply to read_all_plan within 2s."}}) {
    EXPECT_EQ(failure_after(clock, limit, [&] { editor->command("read_all_plan", {}, limit); }), text);
  }
}

TEST_F(TerrasculptorCommand, AWallClockStepNeitherEndsNorStretchesTheWait) {
  cloud.respond(silence());
  // The command blocks on the fake clock, so it runs on its own thread while this one moves the
  // time. Waiting for one sleeper makes sure that it is already in its wait when the wall clock
  // jumps.
  auto waiting = std::async(std::launch::async, [&] { return editor->command("save_plan", {}); });
  ASSERT_TRUE(clock.wait_for_sleepers(1));
  clock.set_wall(clock.wall() + 86400.0);  // time sync on a board without a clock battery
  cloud.deliver(reply_envelope("save_plan", "landed"));
  // The wait looks for replies at intervals, so advancing by one pause is enough for it to find
  // the delivered one. A deadline taken from the wall clock would have passed a day ago.
  clock.advance(SCAN_PAUSE);
  ASSERT_EQ(waiting.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  EXPECT_EQ(waiting.get()["data"], "landed");

  // The wall clock now stands a day behind where it began. A wait measured by it would last far
  // too long, but the limit is still 20 seconds.
  clock.set_wall(clock.wall() - 2 * 86400.0);
  EXPECT_EQ(failure_after(clock, 20.0, [&] { editor->command("save_plan", {}); }), "No reply to save_plan within 20s.");
}

TEST_F(TerrasculptorCommand, AFailedCommandLeavesTheEditorUsable) {
  cloud.respond(silence());
  EXPECT_EQ(failure_after(clock, 20.0,
                          [&] {
                            editor->command("del_plan", {{"id", 1}});
                          }),
            "No reply to del_plan within 20s.");
  // An empty responder hands the answering back to the fake yard, which carries out the delete.
  // The same editor succeeds without reconnecting, so the earlier timeout left nothing behind that
  // blocks it.
  cloud.respond({});
  EXPECT_EQ(editor->command("del_plan", {{"id", 1}})["state"], 0);
  EXPECT_TRUE(cloud.yard().plans().empty());
}

TEST_F(TerrasculptorCommand, KeepsNoRepliesOnceNoCommandWaits) {
  // These replies arrive while no command waits, and the map reads after them have finished by the
  // time of the check. Neither may leave anything in the log, or a long-lived editor would grow
  // with the robot's traffic.
  for (int i = 0; i < 1000; ++i) cloud.deliver(reply_envelope("get_map", corvale::Json::object()));
  for (int i = 0; i < 100; ++i) editor->get_map();
  EXPECT_EQ(editor->retained_replies(), 0u);
}

}  // namespace
}  // namespace terrasculpt
