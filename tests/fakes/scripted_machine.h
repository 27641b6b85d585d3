// A boot-service machine whose programs answer from a script keyed by the command line, for
// tests of service control and the routes over it. One test's; not thread-safe.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/base/errors.h"
#include "app/base/subprocess.h"
#include "app/host/service_control.h"

namespace corvale::testing {

// A machine whose programs answer from a script keyed by the command line; anything not in
// the script is not found. Records every command run or detached.
class ScriptedMachine {
 public:
  explicit ScriptedMachine(config::Platform platform, bool root = false) {
    machine.platform = platform;
    machine.run = [this](const service_control::Command& command, double) {
      ran.push_back(line(command));
      auto answer = answers.find(line(command));
      if (answer == answers.end()) throw subprocess::NotFound(command.front() + " was not found");
      if (answer->second.status < 0) throw TimeoutError(command.front() + " did not finish");
      return answer->second;
    };
    machine.detach = [this](const service_control::Command& command) {
      if (detach_fails) throw subprocess::SubprocessError("no resources");
      detached.push_back(command);
    };
    machine.is_root = [root] { return root; };
    machine.exists = [this](const std::filesystem::path& path) { return files.contains(path.string()); };
    machine.read = [this](const std::filesystem::path& path) -> std::optional<std::string> {
      auto file = files.find(path.string());
      if (file == files.end()) return std::nullopt;
      return file->second;
    };
    machine.uid = 501;
    machine.home = "/Users/owner";
    machine.pid = 4242;
  }

  static std::string line(const service_control::Command& command) {
    std::string text;
    for (const std::string& word : command) text += (text.empty() ? "" : " ") + word;
    return text;
  }

  void answer(const std::string& command, int status, std::string out = "", std::string err = "") {
    answers[command] = subprocess::Result{status, std::move(out), std::move(err)};
  }

  // Collects what `run` prints.
  int run_action(std::string_view action) {
    printed.clear();
    return service_control::run(action, machine, [this](const std::string& text) { printed += text + "\n"; });
  }

  service_control::Machine machine;
  std::map<std::string, subprocess::Result> answers;
  std::map<std::string, std::string> files;
  std::vector<std::string> ran;
  std::vector<service_control::Command> detached;
  bool detach_fails = false;
  std::string printed;
};

}  // namespace corvale::testing
