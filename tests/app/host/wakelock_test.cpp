/*
 * Drives the wake lock keeper through its decisions with a fake policy, power source, backend and
 * clock. On each tick the keeper weighs backend support, the policy and mains power, then takes,
 * keeps or releases the lock and records a reason. Most tests call tick_once() on their own
 * thread; the warm-up test starts the background keeper and steps the clock under it. The later
 * tests check the pieces alone: reading power supply folders, child processes as inhibitors, and
 * the commands chosen for a platform.
 */
#include "app/host/wakelock.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <fstream>
#include <stdexcept>

#include "tests/fakes/log_capture.h"
#include "tests/fakes/fake_clock.h"
#include "tests/fakes/temp_dir.h"
#include "tests/fakes/wait.h"

namespace corvale::wakelock {
namespace {

namespace fs = std::filesystem;

// A backend the test steers and watches from its own thread.
struct Steered {
  std::atomic<bool> supported = true;
  std::atomic<bool> grants = true;
  // Kept apart from `grants` so that a lock can be lost after it was granted, as when an inhibitor
  // process dies.
  std::atomic<bool> in_force = false;
  std::atomic<int> acquired = 0;
  std::atomic<int> released = 0;
};

// The keeper owns the backend, but the flags and counters live in the fixture. The test can
// therefore steer the backend after handing it over.
class SteeredBackend : public Backend {
 public:
  explicit SteeredBackend(Steered& steered) : steered_(steered) {}
  std::string name() const override { return "steered"; }
  bool supported() const override { return steered_.supported; }
  bool acquire() override {
    // Refused attempts count too, so one refusal followed by one success leaves this at 2.
    ++steered_.acquired;
    steered_.in_force = steered_.grants.load();
    return steered_.grants;
  }
  void release() override {
    ++steered_.released;
    steered_.in_force = false;
  }
  bool holding() override { return steered_.in_force; }

 private:
  Steered& steered_;
};

struct Policy {
  std::atomic<bool> wanted = true;
  std::atomic<bool> throws = false;
  std::atomic<int> mains = 1;  // 1 true, 0 false, -1 cannot tell
};

class WakeLockTest : public ::testing::Test {
 protected:
  // The callbacks hold `this` and read the policy anew at each call, so a test can change its mind
  // between ticks. The lock must not outlive the fixture.
  WakeLock make(std::unique_ptr<Backend> backend = nullptr) {
    if (!backend) backend = std::make_unique<SteeredBackend>(steered_);
    return WakeLock(
        [this] {
          if (policy_.throws) throw std::runtime_error("settings unreadable");
          return policy_.wanted.load();
        },
        std::move(backend),
        [this]() -> std::optional<bool> {
          if (policy_.mains < 0) return std::nullopt;
          return policy_.mains == 1;
        },
        clock_);
  }

  testing::FakeClock clock_;
  Steered steered_;
  Policy policy_;
};

TEST_F(WakeLockTest, DecisionsInTheirOrder) {
  struct Case {
    const char* what;
    bool supported, throws, wanted;
    int mains;
    bool held;
    std::string reason;
  };
  // Each refusing case has a single obstacle while the other inputs favour holding, so the reason
  // can only come from that one. A power source that cannot be told does not stop the lock: it is
  // held just as on mains.
  const std::vector<Case> cases = {
      {"unsupported", false, false, true, 1, false, "this computer cannot be asked to stay awake"},
      {"policy throws", true, true, true, 1, false, "could not read the setting"},
      {"not wanted", true, false, false, 1, false, "not recording, or switched off"},
      {"on battery", true, false, true, 0, false, "on battery power"},
      {"on mains", true, false, true, 1, true, "recording"},
      {"cannot tell", true, false, true, -1, true, "recording"},
  };
  for (const Case& c : cases) {
    steered_.supported = c.supported;
    policy_.throws = c.throws;
    policy_.wanted = c.wanted;
    policy_.mains = c.mains;
    // A new lock for each case starts at "not started" and carries no hold over from the case
    // before.
    WakeLock lock = make();
    EXPECT_EQ(lock.state()["reason"], "not started");
    // One decision made on the calling thread. No background keeper is started, which is why
    // `running` stays false in the state below.
    lock.tick_once();
    EXPECT_EQ(lock.held(), c.held) << c.what;
    EXPECT_EQ(lock.state(), (Json{{"supported", c.supported},
                                  {"backend", "steered"},
                                  {"held", c.held},
                                  {"reason", c.reason},
                                  {"running", false}}))
        << c.what;
  }
}

TEST_F(WakeLockTest, FollowsThePolicyAndRetriesARefusal) {
  testing::LogCapture logs;
  WakeLock lock = make();
  steered_.grants = false;
  lock.tick_once();
  EXPECT_FALSE(lock.held());
  EXPECT_EQ(lock.state()["reason"], "the operating system refused");
  steered_.grants = true;
  lock.tick_once();
  EXPECT_TRUE(lock.held());
  EXPECT_TRUE(logs.contains("holding the computer awake (steered)"));
  lock.tick_once();
  EXPECT_EQ(steered_.acquired, 2);  // a held lock is not taken again

  policy_.mains = 0;  // unplugged
  lock.tick_once();
  EXPECT_FALSE(lock.held());
  EXPECT_EQ(steered_.released, 1);
  EXPECT_TRUE(logs.contains("released the wake lock: on battery power"));
}

TEST_F(WakeLockTest, ALockThatEndsByItselfIsNotHeldAndIsTakenAgain) {
  WakeLock lock = make();
  lock.tick_once();
  ASSERT_TRUE(lock.held());
  // Nothing tells the keeper; it learns of the loss by asking the backend on its next tick. That
  // tick only reports the lock as gone, and the one after it takes the lock again, making two
  // acquisitions.
  steered_.in_force = false;  // the inhibitor died
  lock.tick_once();
  EXPECT_FALSE(lock.held());
  EXPECT_EQ(lock.state()["reason"], "the operating system refused");
  lock.tick_once();
  EXPECT_TRUE(lock.held());
  EXPECT_EQ(steered_.acquired, 2);
}

// Steps the keeper until `elapsed` seconds have passed since `from` (each step once it sleeps,
// never past that time).
void step_until(testing::FakeClock& clock, double from, double elapsed) {
  while (clock.monotonic() - from < elapsed) {
    // The keeper must have set its next wake time before the clock moves, or it would count its
    // sleep from the later time.
    ASSERT_TRUE(clock.wait_for_sleepers(1));
    clock.step(from + elapsed);
  }
  // Waits until the keeper sleeps again, so the work of its last wake is finished before the
  // caller looks at the lock.
  ASSERT_TRUE(clock.wait_for_sleepers(1));
}

TEST_F(WakeLockTest, WarmUpRetriesEveryFiveSecondsThenEveryTick) {
  struct Case {
    double wanted_after;
    double taken_by;
  };
  // Wanted from second 20, just after that tick has looked, the lock is taken at the next warm-up
  // retry, 25. Wanted from 120, when ticks are sixty seconds apart, it has to wait until 180.
  // Looking at 24 and 179 shows that it does not come sooner.
  for (const Case c : {Case{20, 25}, Case{120, 180}}) {
    policy_.wanted = false;
    steered_.acquired = 0;
    WakeLock lock = make();
    // The clock runs on from one case to the next, so times are measured from here and not from
    // zero.
    const double start = clock_.monotonic();
    lock.start();
    step_until(clock_, start, c.wanted_after);
    EXPECT_EQ(lock.state()["running"], true);
    policy_.wanted = true;
    step_until(clock_, start, c.taken_by - 1);
    EXPECT_FALSE(lock.held()) << "taken before " << c.taken_by;
    step_until(clock_, start, c.taken_by);
    EXPECT_TRUE(lock.held()) << "not taken by " << c.taken_by;
    lock.stop();
    EXPECT_FALSE(lock.held());
    EXPECT_EQ(lock.state()["reason"], "stopped");
    EXPECT_EQ(lock.state()["running"], false);
    // The release count is not reset between the cases, so it is compared as a minimum.
    EXPECT_GE(steered_.released, 1);
  }
}

TEST(MainsTest, ReadsThePowerSupplyFolder) {
  struct Supply {
    const char* name;
    const char* type;
    const char* online;  // null: no online file
  };
  struct Case {
    const char* what;
    std::vector<Supply> supplies;
    std::optional<bool> expected;
  };
  // Only supplies of type Mains decide. One online is enough even beside another that is offline,
  // and a battery alone means "cannot tell" rather than "on battery". The type and online values
  // are read with or without their final newline.
  const std::vector<Case> cases = {
      {"no supplies listed", {}, std::nullopt},
      {"mains online", {{"AC", "Mains\n", "1\n"}, {"BAT0", "Battery\n", nullptr}}, true},
      {"on battery", {{"AC", "Mains\n", "0\n"}, {"BAT0", "Battery\n", nullptr}}, false},
      {"battery only", {{"BAT0", "Battery\n", nullptr}}, std::nullopt},
      {"second mains online", {{"ACA", "Mains", "0"}, {"ACB", "Mains", "1"}}, true},
      {"mains unreadable", {{"AC", "Mains", nullptr}}, std::nullopt},
  };
  for (const Case& c : cases) {
    testing::TempDir dir;
    for (const Supply& supply : c.supplies) {
      fs::create_directories(dir.path() / supply.name);
      std::ofstream(dir.path() / supply.name / "type") << supply.type;
      if (supply.online) std::ofstream(dir.path() / supply.name / "online") << supply.online;
    }
    EXPECT_EQ(on_mains_linux(dir.path()), c.expected) << c.what;
    EXPECT_EQ(on_mains(config::Platform::Linux, dir.path()), c.expected) << c.what;
  }
  // A folder that does not exist gives no answer instead of an error, and a platform that does not
  // use this folder gives none either.
  EXPECT_EQ(on_mains_linux("/nowhere/power_supply"), std::nullopt);
  EXPECT_EQ(on_mains(config::Platform::MacOS), std::nullopt);
  EXPECT_EQ(mains_from_ac_line(AC_ONLINE), true);
  EXPECT_EQ(mains_from_ac_line(AC_OFFLINE), false);
  EXPECT_EQ(mains_from_ac_line(AC_UNKNOWN), std::nullopt);
}

// Fake inhibitors: a program that exits at once (no logind, refused) and one that stays up.
class InhibitorTest : public ::testing::Test {
 protected:
  fs::path fake(const std::string& name, const std::string& body) {
    fs::path tool = dir_.path() / name;
    // The stream is a temporary, so the script is written and closed by the end of this statement.
    // Running it while it was still open for writing could fail on Linux.
    std::ofstream(tool) << "#!/bin/sh\n" << body << "\n";
    fs::permissions(tool, fs::perms::owner_all);
    return tool;
  }
  testing::TempDir dir_;
};

TEST_F(InhibitorTest, AnInhibitorThatExitsAtOnceIsNotHeld) {
  testing::FakeClock clock;
  fs::path refusing = fake("refusing", "echo 'Failed to inhibit: Could not activate logind' >&2; exit 1");
  WakeLock lock([] { return true; },
                std::make_unique<ChildBackend>("systemd-inhibit", Command{refusing.string()}, true),
                [] { return std::optional<bool>(true); }, clock);
  // Starting the program succeeds, but it exits straight away. The keeper has to treat that as a
  // refusal and not as a lock.
  lock.tick_once();
  EXPECT_FALSE(lock.held());
  EXPECT_EQ(lock.state()["reason"], "the operating system refused");
  EXPECT_EQ(lock.state()["backend"], "systemd-inhibit");
}

TEST_F(InhibitorTest, AStayingInhibitorIsHeldUntilItDiesOrIsReleased) {
  fs::path pid_file = dir_.path() / "pid";
  // The shell writes its own process id and then `exec` puts sleep in its place under the same id.
  // The signal sent later therefore hits the process that stands for the inhibitor.
  fs::path staying = fake("staying", "echo $$ > " + pid_file.string() + "; exec sleep 1000");
  auto backend = std::make_unique<ChildBackend>("systemd-inhibit", Command{staying.string()}, true);
  // Taken before the pointer is moved into the lock. The object itself stays where it is, so the
  // reference is good for as long as the lock lives.
  ChildBackend& inhibitor = *backend;
  testing::FakeClock clock;
  WakeLock lock([] { return true; }, std::move(backend), [] { return std::optional<bool>(); }, clock);
  lock.tick_once();
  ASSERT_TRUE(lock.held());
  pid_t pid = 0;
  std::ifstream(pid_file) >> pid;
  // Guards the kill below: an unread file leaves 0, and signalling process 0 would hit the test's
  // own process group.
  ASSERT_GT(pid, 1);
  ::kill(pid, SIGKILL);
  // The child's end is not seen at the instant of the signal, so this waits until the backend
  // notices before the next tick.
  ASSERT_TRUE(testing::eventually([&] { return !inhibitor.holding(); }));
  lock.tick_once();
  EXPECT_FALSE(lock.held());
  EXPECT_EQ(lock.state()["reason"], "the operating system refused");
  lock.tick_once();
  EXPECT_TRUE(lock.held());
  inhibitor.release();
  EXPECT_FALSE(inhibitor.holding());
}

TEST(InhibitCommandTest, BlocksSleepWhileItsChildRuns) {
  EXPECT_EQ(inhibit_command(), (Command{"systemd-inhibit", "--what=sleep", "--who=Corvale",
                                        "--why=Recording robot telemetry", "--mode=block", "sleep", "infinity"}));
  // The number is the process that caffeinate watches through `-w`. It ends when that process
  // does, so a crash does not leave the computer awake.
  EXPECT_EQ(caffeinate_command(77), (Command{"/usr/bin/caffeinate", "-s", "-w", "77"}));
  // A platform without an inhibitor still gets a backend object, one that says it is unsupported,
  // so the keeper has no null to handle.
  EXPECT_EQ(make_backend(config::Platform::OtherUnix)->name(), "none");
  EXPECT_FALSE(make_backend(config::Platform::OtherUnix)->supported());
  EXPECT_EQ(make_backend(config::Platform::Linux)->name(), "systemd-inhibit");
}

}  // namespace
}  // namespace corvale::wakelock
