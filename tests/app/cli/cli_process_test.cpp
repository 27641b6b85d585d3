// The program as a shell runs it: Ctrl-C in a command that takes it itself ends cleanly, in
// any other it ends with "Interrupted." and status 130; a malformed test cloud address stops it
// at start.
#include <chrono>
#include <csignal>
#include <thread>

#include <gtest/gtest.h>

#include "app/base/subprocess.h"
#include "app/store/sqlite.h"
#include "tests/fakes/mosquitto_broker.h"
#include "tests/fakes/temp_dir.h"
#include "tests/fakes/wait.h"

namespace corvale::cli {
namespace {

class Interrupt : public ::testing::Test {
 protected:
  // Starts the program, waits for `ready` on its output, then sends it Ctrl-C.
  subprocess::Result interrupted(std::vector<std::string> arguments, std::string_view ready) {
    arguments.insert(arguments.begin(), CORVALE_PROGRAM);
    subprocess::Child child(arguments, {.environment = {{"CORVALE_DATA_DIR", dir_.path().string()}}});
    // A program starting on a loaded machine, in the sanitizer build, may take seconds.
    EXPECT_TRUE(testing::eventually([&] { return child.out_so_far().find(ready) != std::string::npos; },
                                    std::chrono::seconds(20)))
        << child.out_so_far();
    // The line comes just before the command puts its own handler in place.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    child.send(SIGINT);
    return child.wait(10.0);
  }

  testing::TempDir dir_;
  testing::MosquittoBroker broker_;
};

TEST_F(Interrupt, RecordClosesItsSessionAndReports) {
  std::string db = (dir_.path() / "rec.db").string();
  subprocess::Result result = interrupted(
      {"record", "--host", "127.0.0.1", "--port", std::to_string(broker_.port()), "--db", db}, "Ctrl-C to stop");
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_NE(result.out.find("\nSession 1 finished\n  messages   0\n"), std::string::npos) << result.out;
  sqlite::Connection connection(db, sqlite::OpenOptions{.create = false});
  EXPECT_EQ(connection.scalar("SELECT COUNT(*) FROM sessions WHERE ended_at IS NOT NULL").integer_or(-1), 1);
}

TEST_F(Interrupt, OtherCommandsEndWith130) {
  subprocess::Result result =
      interrupted({"fetch-map", "--robot-host", "127.0.0.1", "--robot-port", std::to_string(broker_.port()), "--serial",
                   "SN1", "--db", (dir_.path() / "map.db").string(), "--timeout", "30"},
                  "Requesting the map");
  EXPECT_EQ(result.status, 130);
  EXPECT_TRUE(result.err.ends_with("\nInterrupted.\n")) << result.err;
}

// A test cloud named badly stops the program before any command runs, saying which
// variable is at fault.
TEST(CloudStandIn, AMalformedAddressEndsTheProgramNamingTheVariable) {
  testing::TempDir dir;
  subprocess::Child child(
      {CORVALE_PROGRAM, "serve", "--bind", "127.0.0.1"},
      {.environment = {{"CORVALE_DATA_DIR", dir.path().string()}, {"CORVALE_CLOUD_URL", "cloud.example:443"}}});
  const subprocess::Result result = child.wait(10.0);
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err,
            "CORVALE_CLOUD_URL must be an http:// or https:// address with a host, not \"cloud.example:443\"\n");
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "config.json")) << "nothing started";
}

}  // namespace
}  // namespace corvale::cli
