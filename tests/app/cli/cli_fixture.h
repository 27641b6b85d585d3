// Runs the command line in the test's own process: a fresh folder that is also the data
// directory (CORVALE_DATA_DIR), a fake clock, a host whose services a test replaces one by
// one, the recording page renderer and a map pipeline on that folder. run() gives the exit
// status and both streams.
#pragma once

#include <cstdlib>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/cli/cli.h"
#include "app/host/host_services.h"
#include "tests/fakes/fake_clock.h"
#include "tests/fakes/page_renderer.h"
#include "tests/fakes/temp_dir.h"

namespace corvale::testing {

// Sets an environment variable for the life of the object, then puts the old value back.
class ScopedEnvironment {
 public:
  ScopedEnvironment(const char* name, const std::optional<std::string>& value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) {
      setenv(name, value->c_str(), 1);
    } else {
      unsetenv(name);
    }
  }
  ~ScopedEnvironment() {
    if (old_) {
      setenv(name_, old_->c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }
  ScopedEnvironment(const ScopedEnvironment&) = delete;
  ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

 private:
  const char* name_;
  std::optional<std::string> old_;
};

struct CliRun {
  int status = 0;
  std::string out;
  std::string err;
};

// The recording start of the golden outputs: 2026-03-01 12:00:00 UTC.
inline constexpr double CLI_CLOCK_START = 1772366400.0;

class CliTest : public ::testing::Test {
 protected:
  std::string path(const std::string& name) const { return (dir_.path() / name).string(); }
  std::filesystem::path data_dir() const { return dir_.path(); }

  CliRun run(const std::vector<std::string>& arguments, host::HostServices* host = nullptr) {
    mapping::Pipeline pipeline(
        mapping::PipelineOptions{.data_dir = [dir = dir_.path()] { return dir; }, .clock = &clock_});
    std::ostringstream out, err;
    cli::Context context{out,      err,         *command_clock_, host ? *host : host_, renderer_,
                         pipeline, mqtt_ports_, cloud_,          err_is_journal_};
    int status = cli::main(arguments, context);
    last_build_ = pipeline.last_build();
    return CliRun{status, out.str(), err.str()};
  }

  TempDir dir_;
  ScopedEnvironment data_dir_variable_{"CORVALE_DATA_DIR", dir_.path().string()};
  FakeClock clock_{CLI_CLOCK_START};
  host::HostServices host_;
  RecordingRenderer renderer_;
  mapping::BuildReport last_build_;
  // What a test may point elsewhere: the clock commands run on (listening on a real broker
  // needs the real one), the ports discovery tries, where the robot cloud is.
  Clock* command_clock_ = &clock_;
  std::vector<int> mqtt_ports_ = discovery::MQTT_PORTS;
  vandrel::ClientOptions cloud_;
  bool err_is_journal_ = false;  // the error stream stands for systemd's journal
};

}  // namespace corvale::testing
