/*
 * Exercises the session that lends one cached, signed-in editor to each piece of work. A call
 * checks its credentials, takes the lock, reuses or makes the editor for its email, password and
 * serial, and runs the work on it. When the work fails, the kind of error and whether a write has
 * already gone out decide between keeping the editor, discarding it, or reconnecting and running
 * the work once more. The fake cloud counts sign-ins, clients and closes, and the tests read the
 * session's decisions from those counts.
 */
#include "terrasculpt/session.h"

#include <atomic>
#include <future>
#include <latch>
#include <thread>

#include <gtest/gtest.h>

#include "app/base/http_client.h"
#include "app/base/mqtt.h"
#include "tests/fakes/failure.h"
#include "tests/terrasculpt/editor_fixture.h"
#include "vandrel/exceptions.h"

namespace terrasculpt {
namespace {

using corvale::testing::failure_text;

class SessionTest : public ::testing::Test {
 protected:
  // The cloud is declared before the session so that it is destroyed after it: the cached editor
  // closes its client into the cloud when the session goes.
  corvale::testing::YardCloud cloud{{"ROBOTA", "ROBOTB"}};
  // The factory connects before it returns, so a refused sign-in surfaces inside session.call as a
  // failure to make the editor, before any work has run.
  Session session{[this](const std::string& email, const std::string& password, const std::string& serial) {
    auto editor = std::make_unique<Terrasculptor>(email, password, serial, EditorOptions{cloud.links()});
    editor->connect();
    return editor;
  }};

  // The editor a call is handed.
  Editor* editor_for(const std::string& password, const std::string& serial) {
    // The pointer outlives the call only as long as the session keeps that editor. The tests use
    // it to tell a reused editor from a new one.
    return session.call("owner@example.com", password, serial, [](Editor& editor) { return &editor; });
  }
};

TEST_F(SessionTest, MissingCredentialsFailBeforeTheLock) {
  // This thread keeps the lock while the call runs on another one, so a call that locked before
  // checking its credentials would still be waiting when the five seconds are up.
  std::lock_guard held(session.lock());
  for (auto [email, password] : std::vector<std::pair<std::string, std::string>>{{"", "pw"}, {"a@b.c", ""}}) {
    auto result = std::async(std::launch::async, [&, email = email, password = password] {
      return failure_text<TerrasculptError>([&] { session.call(email, password, "", [](Editor&) {}); });
    });
    ASSERT_EQ(result.wait_for(std::chrono::seconds(5)), std::future_status::ready) << "it waited for the lock";
    EXPECT_EQ(result.get(), "Not signed in to a Yarbo account.");
  }
  EXPECT_EQ(cloud.logins(), 0);
}

TEST_F(SessionTest, OneSignInPerKey) {
  Editor* first = editor_for("pw", "");
  EXPECT_EQ(editor_for("pw", ""), first);
  EXPECT_EQ(cloud.logins(), 1);
  EXPECT_EQ(first->serial(), "ROBOTA");

  // The session holds one editor at a time. Another serial brings the counts to two sign-ins and
  // one close, and another password for the same robot brings them to three and two, so the
  // password is part of the key as well.
  Editor* other_robot = editor_for("pw", "ROBOTB");
  EXPECT_EQ(other_robot->serial(), "ROBOTB");
  EXPECT_EQ(cloud.logins(), 2);
  EXPECT_EQ(cloud.closes(), 1) << "the editor of the old key is closed";

  editor_for("new password", "ROBOTB");
  EXPECT_EQ(cloud.logins(), 3);
  EXPECT_EQ(cloud.closes(), 2);
}

TEST_F(SessionTest, ATerrasculptErrorRunsOnceAndKeepsTheEditor) {
  Editor* cached = editor_for("pw", "");
  int runs = 0;
  // A TerrasculptError leaves the link in use: the work is not repeated, and the same editor
  // serves the next call without a second sign-in.
  EXPECT_EQ(failure_text<TerrasculptError>([&] {
              session.call("owner@example.com", "pw", "", [&](Editor&) {
                ++runs;
                throw TerrasculptError("No reply to save_plan within 25s.");
              });
            }),
            "No reply to save_plan within 25s.");
  EXPECT_EQ(runs, 1);
  EXPECT_EQ(editor_for("pw", ""), cached);
  EXPECT_EQ(cloud.logins(), 1);
}

TEST_F(SessionTest, AnotherErrorOnceRunsTheWorkAgainOnAFreshEditor) {
  std::vector<Editor*> seen;
  int result = session.call("owner@example.com", "pw", "", [&](Editor& editor) {
    seen.push_back(&editor);
    // The first run fails with a link error before anything was written, so the session closes
    // that editor, connects another and runs the work again. The work must therefore bear being
    // run from its start.
    if (seen.size() == 1) throw vandrel::MqttConnectionError("MQTT not connected. Call mqtt_connect() first.");
    return 42;
  });
  EXPECT_EQ(result, 42);
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(cloud.links_made(), 2) << "two editors, each with its own client";
  EXPECT_EQ(cloud.closes(), 1);
  EXPECT_EQ(editor_for("pw", ""), seen[1]) << "the second editor stays";
  EXPECT_EQ(cloud.logins(), 2);
}

TEST_F(SessionTest, ALinkFailureTwiceSurfacesTheSecond) {
  int runs = 0;
  // The first failure is used up by the retry, and the caller sees the one from the second run.
  // The call after it adds no sign-in, so the count stays at two.
  EXPECT_EQ(failure_text<vandrel::YarboSDKError>([&] {
              session.call("owner@example.com", "pw", "", [&](Editor&) {
                ++runs;
                throw vandrel::YarboSDKError(runs == 1 ? "first" : "second");
              });
            }),
            "second");
  EXPECT_EQ(runs, 2);
  editor_for("pw", "");
  EXPECT_EQ(cloud.logins(), 2) << "the editor of the reconnect stays cached";
}

TEST_F(SessionTest, WrongCredentialsCostTwoSignInsAndCacheNothing) {
  // The refusal comes from the factory, so runs stays at 0, yet it is retried like any link
  // failure: two sign-ins and two closes. The right password then makes the third sign-in, which
  // shows that no failed editor was cached.
  cloud.on_login([](const std::string&, const std::string& password) {
    if (password == "wrong") throw vandrel::AuthenticationError("Invalid username or password");
  });
  int runs = 0;
  EXPECT_EQ(failure_text<vandrel::AuthenticationError>(
                [&] { session.call("owner@example.com", "wrong", "", [&](Editor&) { ++runs; }); }),
            "Invalid username or password");
  EXPECT_EQ(runs, 0);
  EXPECT_EQ(cloud.logins(), 2);
  EXPECT_EQ(cloud.closes(), 2) << "each failed connect closed its client";
  editor_for("pw", "");
  EXPECT_EQ(cloud.logins(), 3);
}

TEST_F(SessionTest, ResetWaitsForARunningCall) {
  editor_for("pw", "");
  // The latch proves that the work is already running, and the session therefore busy, before the
  // reset starts. Without it the reset could get in first and the test would check nothing.
  std::latch inside(1);
  std::promise<void> release;
  auto call = std::async(std::launch::async, [&] {
    session.call("owner@example.com", "pw", "", [&](Editor&) {
      inside.count_down();
      release.get_future().wait();
    });
  });
  inside.wait();
  std::atomic<bool> reset_done{false};
  std::thread resetter([&] {
    session.reset();
    reset_done = true;
  });
  // The pause gives a reset that does not wait the time to return and set the flag.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(reset_done) << "reset returned while the call ran";
  // The release has to come before get and join, since both wait for work that is itself blocked
  // on this promise.
  release.set_value();
  call.get();
  resetter.join();
  EXPECT_TRUE(reset_done);
  editor_for("pw", "");
  EXPECT_EQ(cloud.logins(), 2) << "after a reset the next call signs in again";
}

TEST_F(SessionTest, CallsOfTwoThreadsNeverOverlap) {
  std::atomic<int> inside{0};
  std::atomic<int> overlaps{0};
  auto work = [&] {
    for (int i = 0; i < 200; ++i) {
      session.call("owner@example.com", "pw", "", [&](Editor& editor) {
        // fetch_add returns the value before the addition, so anything but 0 means the other
        // thread is inside its work at this moment.
        if (inside.fetch_add(1) != 0) ++overlaps;
        editor.read_plans();
        // Yielding in mid-work invites the other thread to run, which makes a missing lock far
        // more likely to show as an overlap.
        std::this_thread::yield();
        inside.fetch_sub(1);
      });
    }
  };
  std::thread a(work), b(work);
  a.join();
  b.join();
  EXPECT_EQ(overlaps, 0);
  // Both threads use the same key, so all 400 calls share the editor of a single sign-in.
  EXPECT_EQ(cloud.logins(), 1);
}

TEST(SessionRetryRule, OnlyTheCloudClientsOwnFailuresAreLinkFailures) {
  using corvale::http_client::HttpError;
  // The flag says whether the exception counts as a broken link. Errors of the cloud client, the
  // HTTP and MQTT layers and the timeout do. Refusals raised by the editor or the work do not, and
  // neither does a plain runtime_error. The thrown int checks that something not derived from
  // std::exception is classified too.
  const std::vector<std::pair<std::exception_ptr, bool>> cases = {
      {std::make_exception_ptr(vandrel::AuthenticationError("Invalid username or password")), true},
      {std::make_exception_ptr(vandrel::MqttConnectionError("MQTT not connected.")), true},
      {std::make_exception_ptr(vandrel::APIError(500, "server error")), true},
      {std::make_exception_ptr(corvale::TimeoutError("No data_feedback response")), true},
      {std::make_exception_ptr(HttpError(HttpError::Cause::connect, "Connection refused")), true},
      {std::make_exception_ptr(corvale::mqtt::MqttError("lost")), true},
      {std::make_exception_ptr(TerrasculptError("No reply to save_plan within 25s.")), false},
      {std::make_exception_ptr(UnknownShapeKind("gardens")), false},
      {std::make_exception_ptr(corvale::ValueError("zone id is not a whole number")), false},
      {std::make_exception_ptr(std::runtime_error("our own check")), false},
      {std::make_exception_ptr(42), false},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(Session::is_link_failure(cases[i].first), cases[i].second) << "case " << i;
  }
}

TEST_F(SessionTest, OurOwnRefusalIsFinalAndCostsOneSignIn) {
  int runs = 0;
  // The map read before the throw shows that the link works. A ValueError is the work's own
  // verdict, which a second run would only repeat, so it reaches the caller at once and the editor
  // stays cached.
  EXPECT_EQ(failure_text<corvale::ValueError>([&] {
              session.call("owner@example.com", "pw", "", [&](Editor& editor) {
                ++runs;
                editor.get_map();
                throw corvale::ValueError("these two zones do not touch.");
              });
            }),
            "these two zones do not touch.");
  EXPECT_EQ(runs, 1);
  EXPECT_EQ(cloud.logins(), 1);
  EXPECT_EQ(cloud.closes(), 0) << "the editor stays for the next call";
}

TEST_F(SessionTest, ALinkFailurePastAWriteIsNeverRunAgain) {
  // The hook receives the number of the map read, counted from 1. Read 2 comes after the save, so
  // the link breaks when the robot already has the new area.
  cloud.on_map_read([](int read) {
    if (read == 2) throw vandrel::MqttConnectionError("MQTT not connected.");
  });
  int runs = 0;
  EXPECT_EQ(failure_text<vandrel::MqttConnectionError>([&] {
              session.call("owner@example.com", "pw", "", [&](Editor& editor) {
                ++runs;
                editor.get_map();
                editor.save("areas", Json{{"id", 0}, {"name", "half"}, {"range", Json::array()}});
                editor.get_map();
              });
            }),
            "MQTT not connected.");
  // Running the work again would send the save a second time, and id 0 asks for a new area, so the
  // robot would end up with two. The error goes to the caller instead, and the next call signs in
  // afresh.
  EXPECT_EQ(runs, 1);
  EXPECT_EQ(cloud.published_names(), (std::vector<std::string>{"save_clean_area"}));
  EXPECT_EQ(cloud.closes(), 1) << "the editor of the broken link is discarded";
  editor_for("pw", "");
  EXPECT_EQ(cloud.logins(), 2);
}

TEST_F(SessionTest, ALinkFailureAfterOnlyReadsRunsAgain) {
  // The first map read times out after two other reads, which do not count as writes, so a second
  // run is allowed. Its map read is number 2 and passes, and the save is reached once.
  cloud.on_map_read([](int read) {
    if (read == 1) throw corvale::TimeoutError("No data_feedback response for 'get_map' within 30s");
  });
  int runs = 0;
  session.call("owner@example.com", "pw", "", [&](Editor& editor) {
    ++runs;
    editor.read_plans();
    editor.read_area_params(1, "mower");
    editor.get_map();
    editor.save("areas", Json{{"id", 0}, {"name", "half"}, {"range", Json::array()}});
  });
  EXPECT_EQ(runs, 2);
  EXPECT_EQ(cloud.yard().shapes("areas").size(), corvale::testing::FakeYard::seeded_map()["areas"].size() + 1)
      << "one new area, saved by the second run";
}

TEST_F(SessionTest, APublishThatRaisedIsNoWrite) {
  int drops = 0;
  cloud.on_publish([&drops](const corvale::testing::PublishedCommand& command) {
    // The name is tested first, so drops counts saves alone and just the first one is refused. The
    // hook throws in place of sending, which is why the published list ends with one save although
    // the work ran twice.
    if (command.name == "save_clean_area" && drops++ == 0) throw vandrel::MqttConnectionError("broker went away");
  });
  int runs = 0;
  session.call("owner@example.com", "pw", "", [&](Editor& editor) {
    ++runs;
    editor.save("areas", Json{{"id", 0}, {"name", "half"}, {"range", Json::array()}});
  });
  EXPECT_EQ(runs, 2);
  EXPECT_EQ(cloud.logins(), 2) << "one reconnection";
  EXPECT_EQ(cloud.published_names(), (std::vector<std::string>{"save_clean_area"}));
}

}  // namespace
}  // namespace terrasculpt
