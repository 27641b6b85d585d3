/*
 * Checks how the fleet creates, shares, halts and closes robot links, with a fake line for each
 * serial in place of the network. A call to get() makes the fleet ask the fixture's carrier maker
 * for a factory, which the fixture records together with the session's account. The tests then
 * read that record, and the commands and connection counts on each line, to see how many links
 * were built and what they did. A session has to be set before the first get().
 */
#include "app/robot/control_fleet.h"

#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/app/robot/control_fixture.h"
#include "tests/fakes/failure.h"
#include "tests/fakes/log_capture.h"

namespace corvale::control::test {
namespace {

using testing::failure_text;

// Stands in for the signed-in cloud session: the fleet only hands it to the carrier maker.
struct FakeSession {
  // Recorded when a carrier is asked for, so a test can tell which session a link was built with.
  std::string account;
};

using Fleet = BasicControlFleet<FakeSession>;

// One fake line per robot, and every carrier factory the fleet asked for. The fleet runs on
// the real clock: its links only pause for a few milliseconds when they halt.
class ControlFleetTest : public ::testing::Test {
 protected:
  // Made on first use by either the test or the fleet, so a test can set a failure before the link
  // exists. The reference stays valid as more lines are added.
  FakeLine& line(const std::string& serial) {
    auto& entry = lines[serial];
    if (!entry) {
      entry = std::make_unique<FakeLine>(system_clock());
      entry->serial = serial;
    }
    return *entry;
  }

  // Declared before the fleet and so destroyed after it: links closed by the fleet's destructor
  // still reach their lines.
  std::map<std::string, std::unique_ptr<FakeLine>> lines;
  std::vector<std::pair<std::string, std::string>> asked;  // (account, serial)
  Fleet fleet{[this](std::shared_ptr<FakeSession> session, std::string serial) {
    asked.emplace_back(session->account, serial);
    return line(serial).factory();
  }};
};

TEST_F(ControlFleetTest, WithoutASessionNoLinkIsBuilt) {
  EXPECT_EQ(failure_text<ControlError>([&] { fleet.get("192.0.2.1", "R1"); }), SIGN_IN_FIRST);
  EXPECT_TRUE(asked.empty());
  EXPECT_EQ(fleet.existing("R1"), nullptr);
}

TEST_F(ControlFleetTest, OneStartedLinkPerSerialWhateverTheHost) {
  fleet.set_session(std::make_shared<FakeSession>(FakeSession{"owner@example.com"}));
  auto first = fleet.get("192.0.2.1", "R1");
  // Neither the other host nor the other port leads to a second link, since the serial alone
  // identifies it.
  auto again = fleet.get("192.0.2.99", "R1", 1884);
  EXPECT_EQ(first, again);
  EXPECT_EQ(fleet.existing("R1"), first);
  EXPECT_EQ(asked, (std::vector<std::pair<std::string, std::string>>{{"owner@example.com", "R1"}}));
  EXPECT_TRUE(first->connected());
  // The snapshot request sent on connecting appears once, which shows that the link was started
  // and that the second get() did not start it again.
  EXPECT_EQ(line("R1").names(), std::vector<std::string>{"get_device_msg"});
}

TEST_F(ControlFleetTest, ALinkThatCannotConnectIsNotEntered) {
  fleet.set_session(std::make_shared<FakeSession>());
  line("R1").connect_failure = "Not signed in to Yarbo.";
  EXPECT_EQ(failure_text<transport::TransportError>([&] { fleet.get("h", "R1"); }), "Not signed in to Yarbo.");
  EXPECT_EQ(fleet.existing("R1"), nullptr);
  line("R1").connect_failure.clear();
  EXPECT_NE(fleet.get("h", "R1"), nullptr);
  // The failed attempt counts too: nothing was entered after it, so the second get() had to
  // connect anew.
  EXPECT_EQ(line("R1").connects, 2);
}

TEST_F(ControlFleetTest, HaltAllReleasesEveryLinkAndLogsThoseThatFail) {
  testing::LogCapture log;
  fleet.set_session(std::make_shared<FakeSession>());
  auto a = fleet.get("h", "R1");
  auto b = fleet.get("h", "R2");
  // The grants come straight from the fake robots, with no take_control() call, so that both links
  // have control to give up.
  line("R1").grant();
  line("R2").grant();
  // Only R1's commands fail; R2 must still be told to stop, and R1 must drop its control even
  // though its release could not be sent.
  line("R1").fail_publish = true;
  fleet.halt_all();
  EXPECT_TRUE(log.contains("could not release R1"));
  EXPECT_FALSE(a->controlling());
  EXPECT_FALSE(b->controlling());
  EXPECT_EQ(line("R2").sent_of("set_working_state").back().payload, Json({{"state", 0}}));
  // Lets the fleet close R1 over a working line at teardown.
  line("R1").fail_publish = false;
}

TEST_F(ControlFleetTest, StatusListsEveryLinkAndCloseDisconnectsThem) {
  fleet.set_session(std::make_shared<FakeSession>());
  auto a = fleet.get("h", "R1");
  fleet.get("h", "R2");
  Json status = fleet.status();
  ASSERT_EQ(status.size(), 2u);
  EXPECT_EQ(status[0]["serial"], "R1");
  EXPECT_EQ(status[1]["serial"], "R2");

  fleet.close();
  EXPECT_EQ(fleet.existing("R1"), nullptr);
  EXPECT_EQ(fleet.status(), Json::array());
  EXPECT_EQ(line("R1").disconnects, 1);
  EXPECT_EQ(line("R2").disconnects, 1);
  // A caller still holding a closed link is told it is not connected.
  EXPECT_EQ(failure_text<ControlError>([&] { a->lights(true); }), NOT_CONNECTED);
}

TEST_F(ControlFleetTest, ANewSessionServesTheLinksBuiltAfterIt) {
  fleet.set_session(std::make_shared<FakeSession>(FakeSession{"old"}));
  fleet.get("h", "R1");
  // Needed before the second get(): while the old link is still entered, get() would return it and
  // never ask for a carrier with the new session.
  fleet.close();
  fleet.set_session(std::make_shared<FakeSession>(FakeSession{"new"}));
  EXPECT_EQ(fleet.session()->account, "new");
  fleet.get("h", "R1");
  EXPECT_EQ(asked.back(), (std::pair<std::string, std::string>{"new", "R1"}));
  fleet.set_session(nullptr);
  EXPECT_NE(fleet.existing("R1"), nullptr);  // a sign-out is followed by close() from the server
}

TEST_F(ControlFleetTest, ConcurrentFirstUsesBuildOneLink) {
  fleet.set_session(std::make_shared<FakeSession>());
  std::vector<std::shared_ptr<RobotControl>> got(8);
  std::vector<std::thread> threads;
  // Each thread writes its own slot, so the results need no lock; the index is captured by value
  // because the loop goes on changing it.
  for (std::size_t i = 0; i < got.size(); ++i) threads.emplace_back([&, i] { got[i] = fleet.get("h", "R1"); });
  for (auto& t : threads) t.join();
  for (const auto& link : got) EXPECT_EQ(link, got.front());
  // The maker appends to this list without a lock, so the test also relies on the fleet not
  // calling it from two threads at once.
  EXPECT_EQ(asked.size(), 1u);
}

}  // namespace
}  // namespace corvale::control::test
