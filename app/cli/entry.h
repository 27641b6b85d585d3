// The executable's entry: with arguments it is the command line (cli::main), whatever they are.
// Without any, as a double-click on the shortcut starts it, it shows the owner the map in a
// browser: it serves in this process (on Windows it starts the boot task that serves) and opens
// the browser once the server answers. A browser that cannot be opened is ignored.
#pragma once

#include <functional>
#include <ostream>
#include <stop_token>
#include <string>
#include <vector>

#include "app/base/clock.h"
#include "app/cli/entry_windows.h"
#include "app/settings/config_paths.h"

namespace corvale::entry {

inline constexpr double BROWSER_WAIT_S = 20.0;
inline constexpr double POLL_PAUSE_S = 0.4;
inline constexpr double ATTEMPT_TIMEOUT_S = 1.0;

struct Opener {
  // Whether anything answered at `url` within ATTEMPT_TIMEOUT_S; an HTTP error status counts.
  std::function<bool(const std::string& url)> answers;
  std::function<void(const std::string& url)> open_browser;
};
Opener system_opener();

// Waits for an answer at `url` (POLL_PAUSE_S between attempts, until `timeout` passes on
// the monotonic clock), then opens the browser there; opens nothing once `stop` is requested.
void open_when_ready(const std::string& url, const Opener& opener, Clock& clock = system_clock(),
                     double timeout = BROWSER_WAIT_S, std::stop_token stop = {});

// What a start reaches of the machine; the defaults are the real ones.
struct Start {
  config::Platform platform = config::current_platform();
  TaskHost* tasks = nullptr;                                         // the Windows task tool; none on other platforms
  std::function<int(const std::vector<std::string>&)> command_line;  // cli::main when empty
  Opener opener = system_opener();
  Clock* clock = &system_clock();
  std::ostream* out = nullptr;  // standard output when null
};

// The process's exit status. `arguments` excludes the program name. Without arguments the
// browser is opened from a background thread once the server answers, or after BROWSER_WAIT_S
// anyway; when serving ends first, the opener is stopped and joined (within one attempt). The
// Windows boot task is reached through app/cli/entry_windows.h.
int main(const std::vector<std::string>& arguments, Start start = {});

}  // namespace corvale::entry
