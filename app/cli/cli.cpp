#include "app/cli/cli.h"

#include <unistd.h>

#include <csignal>
#include <iostream>
#include <utility>

#include "app/base/log.h"
#include "app/cli/cli_commands.h"
#include "app/html/map_renderer.h"
#include "app/service/serve.h"
#include "app/service/serve_start.h"
#include "app/settings/config_paths.h"
#include "app/transport/cloud_address.h"

namespace corvale::cli {
namespace {

int cmd_serve(const argparse::Args& args, Context& context) {
  serve::Environment environment{context.out, context.err, context.clock, context.host};
  environment.cloud = context.cloud;
  try {
    return serve::serve(serve::options_from(args), environment);
  } catch (const serve_start::StartError& e) {
    throw CommandError(e.what());
  }
}

constexpr std::pair<std::string_view, Handler> HANDLERS[] = {
    {"probe", cmd_probe},
    {"record", cmd_record},
    {"simulate", cmd_simulate},
    {"stats", cmd_stats},
    {"rtk", cmd_rtk},
    {"map", cmd_map},
    {"serve", cmd_serve},
    {"fetch-map", cmd_fetch_map},
    {"reprocess", cmd_reprocess},
    {"service", cmd_service},
    {"compact", cmd_compact},
    {"reset-login", cmd_reset_login},
    {"readiness", cmd_readiness},
    {"discover", cmd_discover},
    {"update", cmd_update},
    {"apply-update", cmd_apply_update},
};

// Ctrl-C outside the commands that take it themselves (record, probe and serve put their
// own handler in place while they run). Only async-signal-safe calls: the process ends here.
void on_interrupt(int) {
  constexpr char text[] = "\nInterrupted.\n";
  ssize_t ignored = ::write(STDERR_FILENO, text, sizeof text - 1);
  (void)ignored;
  ::_exit(INTERRUPTED_STATUS);
}

void install_interrupt() {
  struct sigaction action = {};
  action.sa_handler = on_interrupt;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
}

int run_command(const argparse::Args& args, Context& context) {
  Handler handler = handler_for(args.command);
  try {
    return handler(args, context);
  } catch (const std::exception& failure) {
    // The message is the owner's to read; the log keeps which command it ended.
    log::named<"cli">()->debug("{} stopped: {}", args.command, failure.what());
    context.out << std::flush;
    context.err << failure.what() << "\n";
    return 1;
  }
}

}  // namespace

Handler handler_for(std::string_view command) {
  for (const auto& [name, handler] : HANDLERS) {
    if (name == command) return handler;
  }
  return nullptr;
}

int main(const std::vector<std::string>& arguments, Context& context) {
  argparse::Outcome parsed = build_parser().parse(arguments);
  if (!parsed.args) {
    context.out << parsed.out << std::flush;
    context.err << parsed.err << std::flush;
    return parsed.status;
  }
  const argparse::Args& args = *parsed.args;
  log::Destinations logs(context.err, log::console_threshold(args.flag("verbose"), args.maybe_text("log_level")),
                         context.err_is_journal);
  // apply-update runs as root in the service account's folder: a log file it opened or rotated
  // there would belong to root, and the service could no longer write its own log.
  if (args.command != "apply-update") logs.add_file(config::log_path());
  context.host.install_certificates();
  int status = run_command(args, context);
  context.out << std::flush;
  return status;
}

int main(const std::vector<std::string>& arguments) {
  // Output is written as UTF-8 bytes whatever the locale: nothing to switch on this platform.
  install_interrupt();
  Context context{std::cout,
                  std::cerr,
                  system_clock(),
                  host::host_services(),
                  mapping::default_renderer(),
                  mapping::process_pipeline()};
  context.err_is_journal = log::is_journal_stream(STDERR_FILENO);
  try {
    context.cloud = cloud_address::from_environment();
  } catch (const ValueError& e) {
    std::cerr << e.what() << "\n";
    return 1;
  }
  return main(arguments, context);
}

}  // namespace corvale::cli
