/*
 * Decides how the program starts. Arguments go straight to the command line; without them, either
 * the Windows boot task serves and this process only opens the browser, or this process serves
 * while a second thread waits to open it. Both ways share open_when_ready, which reaches the
 * server and the browser only through the Opener it is given.
 */
#include "app/cli/entry.h"

#include <pthread.h>

#include <iostream>
#include <thread>

#include "app/base/http_client.h"
#include "app/base/subprocess.h"
#include "app/cli/cli.h"
#include "app/settings/config_file.h"

namespace corvale::entry {
namespace {

// Both limits are set, so neither a slow connection nor a silent server can hold one attempt, and
// with it the join at shutdown, for long.
bool server_answers(const std::string& url) {
  http_client::Options options;
  options.timeout = ATTEMPT_TIMEOUT_S;
  options.connect_timeout = ATTEMPT_TIMEOUT_S;
  http_client::Client client(options);
  try {
    client.get(url);
    return true;
  } catch (const http_client::HttpError&) {
    return false;
  }
}

void open_browser(const std::string& url) {
  std::string tool = config::current_platform() == config::Platform::MacOS ? "open" : "xdg-open";
  try {
    subprocess::spawn_detached({tool, url});
  } catch (const std::exception&) {
    // No browser to open: the printed address stands.
  }
}

std::string local_address() {
  config::Settings settings = config::load();
  return "http://localhost:" + std::to_string(settings.port) + "/";
}

}  // namespace

Opener system_opener() { return Opener{server_answers, open_browser}; }

void open_when_ready(const std::string& url, const Opener& opener, Clock& clock, double timeout, std::stop_token stop) {
  double deadline = clock.monotonic() + timeout;
  // The deadline is checked only before an attempt, so the wait can overrun it by one attempt and
  // one pause. With quick refusals, 20 s at 0.4 s apart allows about 50 attempts.
  while (!stop.stop_requested() && clock.monotonic() < deadline) {
    if (opener.answers(url)) break;
    clock.sleep_for(POLL_PAUSE_S, stop);
  }
  if (!stop.stop_requested()) opener.open_browser(url);
}

int main(const std::vector<std::string>& arguments, Start start) {
  // Set before the first use, since calling an empty std::function throws.
  if (!start.command_line) start.command_line = [](const std::vector<std::string>& args) { return cli::main(args); };
  if (!arguments.empty()) return start.command_line(arguments);
  std::ostream& out = start.out != nullptr ? *start.out : std::cout;
  std::string url = local_address();
  // The clock must not be null, whereas out and tasks may be.
  Clock& clock = *start.clock;
  Opener opener = start.opener;
  bool windows = start.platform == config::Platform::Windows;
  // When the task cannot be used, control falls through and this process serves instead.
  if (windows && start.tasks != nullptr && service_task_runs_it(*start.tasks, out)) {
    out << "Corvale is already set up to run in the background.\nOpening " << url << "\n" << std::flush;
    open_when_ready(url, opener, clock);
    return 0;
  }
  // Stopped and joined when serving ends, so the process never ends under its feet.
  std::jthread opening([url, opener, &clock](std::stop_token stop) {
    // Linux limits a thread name to 15 characters; this one has 12.
    pthread_setname_np(pthread_self(), "open-browser");
    open_when_ready(url, opener, clock, BROWSER_WAIT_S, stop);
  });
  out << "Corvale is starting…\nIf a browser does not open, go to " << url << "\n";
  if (windows) out << running_as_you_note();
  out << std::flush;
  return start.command_line({"serve"});
}

}  // namespace corvale::entry
