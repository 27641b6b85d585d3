// service, reset-login, update and apply-update: for when the service's own page cannot help.
#include <filesystem>

#include "app/base/log.h"
#include "app/base/subprocess.h"
#include "app/base/version.h"
#include "app/cli/cli_commands.h"
#include "app/host/serving.h"
#include "app/settings/config_file.h"
#include "app/settings/config_paths.h"

namespace corvale::cli {
namespace {

// Handed to subprocess::run as the limit, in seconds, for the restart command.
constexpr double RESTART_TIMEOUT_S = 30.0;

// Runs the platform's restart command; the failure in a few words, or absent when it worked.
std::optional<std::string> restart(const std::vector<std::string>& command) {
  // Exceptions are turned into text as well, so cmd_reset_login can still tell the owner that the
  // login was cleared and that just the restart is left to do.
  try {
    subprocess::Result result = subprocess::run(command, RESTART_TIMEOUT_S);
    if (result.ok()) return std::nullopt;
    // The error stream is preferred and the normal output used when it is empty. Trailing newlines
    // and spaces are trimmed so the text fits inside a sentence.
    std::string said = result.err.empty() ? result.out : result.err;
    while (!said.empty() && (said.back() == '\n' || said.back() == ' ')) said.pop_back();
    // The caller must pass a command with at least one word. With "systemctl" first, status 5 and
    // "denied\n" on the error stream, the result is "systemctl exited with status 5: denied".
    return command.front() + " exited with status " + std::to_string(result.status) + (said.empty() ? "" : ": " + said);
  } catch (const std::exception& failure) {
    return failure.what();
  }
}

// Downloads the installer into the updates folder of the data directory, then starts it. An
// UpdateError from either step is printed with status 1; other exceptions pass on to main. Status
// 0 means the installer was started, not that the update has finished.
int update_by_installer(Context& context, const host::Release& release) {
  std::filesystem::path data_dir = config::data_dir();
  try {
    std::filesystem::path installer = context.host.download(release, data_dir / "updates");
    context.host.install(installer, data_dir);
  } catch (const host::UpdateError& failure) {
    context.out << "Update failed: " << failure.what() << "\n";
    return 1;
  }
  context.out << "The installer is running; Corvale will restart itself.\n";
  return 0;
}

}  // namespace

int cmd_service(const argparse::Args& args, Context& context) {
  return context.host.service_control(args.text("action"), context.out, context.err);
}

// Clears the login in the settings file first, then restarts the service so that it loads the
// change. A running service still holds the old login and would write it back at its next save.
int cmd_reset_login(const argparse::Args&, Context& context) {
  std::ostream& out = context.out;
  config::Settings settings = config::load();
  std::filesystem::path path = config::config_path();
  if (settings.loaded_from_unreadable) {
    // Its defaults carry no login, and it would not be written back anyway.
    throw CommandError("The settings file " + path.string() +
                       " could not be read, so the login in it was left as it is. The log says why.");
  }
  // Must be worked out before the fields are emptied below. Either sign counts: the login being
  // required, or a stored password.
  bool had_login = settings.require_login || !settings.admin_password.empty();
  settings.require_login = false;
  settings.admin_user.clear();
  settings.admin_password.clear();
  settings.totp_secret.clear();
  settings.recovery_hashes = Json::array();
  // The clearing list names the three secrets emptied just above. The save also happens when no
  // login was set, so a leftover second factor or recovery code is removed too.
  config::save(settings, {.clearing = {"admin_password", "totp_secret", "recovery_hashes"}});
  if (!had_login) {
    out << "No login was set; nothing to clear.\n";
    return 0;
  }
  out << "Login cleared in the settings file.\n  " << path.string() << "\n";
  std::optional<std::vector<std::string>> command = context.host.restart_command();
  // With no restart command for this machine, the restart is left to the owner. This is still
  // status 0, since the file was changed as asked.
  if (!command || command->empty()) {
    out << "\nNow restart Corvale, or it will keep asking for the password and put it back the next time a setting "
           "is saved.\n";
    return 0;
  }
  // Status 1 here does not undo anything: the login is already gone from the file, and what failed
  // is the restart.
  if (std::optional<std::string> failure = restart(*command)) {
    out << "\nCould not restart it (" << *failure
        << "). Restart Corvale yourself, or it will keep asking for the password.\n";
    return 1;
  }
  out << "Restarted, so it has taken effect.\n\nSet it up again under Settings once you can reach the page.\n";
  return 0;
}

// The check has three outcomes: it failed, nothing is newer, or a release is there to install. The
// failure is tested first because a missing newer release means "up to date" only if the check
// worked.
int cmd_update(const argparse::Args& args, Context& context) {
  config::Settings settings = config::load();
  host::ReleaseCheck check = context.host.check_release(serving::effective_manifest_url(settings), VERSION);
  if (check.failure) {
    // Not "already the newest": nobody knows that when the release server did not answer.
    throw CommandError("Could not check for a newer release: " + *check.failure);
  }
  if (!check.newer) {
    context.out << "Corvale " << VERSION << " is already the newest on the " << serving::effective_channel(settings)
                << " channel.\n";
    return 0;
  }
  const host::Release& release = *check.newer;
  context.out << "Updating from " << VERSION << " to " << release.version << "…\n" << std::flush;
  // Windows takes the installer path, which does not look at --no-restart. Elsewhere source_update
  // gets the flag inverted: true means restart.
  if (config::current_platform() == config::Platform::Windows) return update_by_installer(context, release);
  host::SourceUpdate result = context.host.source_update(VERSION, release, !args.flag("no_restart"));
  // The steps are printed before the outcome whether or not the update succeeded, so a failed one
  // shows how far it got.
  for (const auto& step : result.steps)
    context.out << "  " << step.name << ": " << (step.ok ? "done" : "failed") << "\n";
  context.out << result.message << "\n";
  return result.ok ? 0 : 1;
}

int cmd_apply_update(const argparse::Args&, Context& context) {
  std::filesystem::path data_dir = config::data_dir();
  std::filesystem::path marker = context.host.update_marker(data_dir);
  // An unreadable settings file loads as defaults, which follow the stable channel. Read only:
  // a settings file root wrote back would lock the service out of it.
  std::string channel = serving::effective_channel(config::load({.save_migrated = false}));
  // Starts as failure and becomes 0 as the last step of the try block, so an exception while
  // logging or storing the outcome also ends with status 1.
  int status = 1;
  try {
    std::string outcome = context.host.apply_package_update(data_dir, channel, VERSION);
    log::named<"maintenance">()->info("{}", outcome);
    context.out << outcome << "\n";
    context.host.write_update_result(data_dir, true, outcome);
    status = 0;
  } catch (const host::UpdateRefused& refusal) {
    // A refusal is handled ahead of the general handler and logged as a warning, where other
    // failures are logged as errors. Both also store their text as the update's result.
    log::named<"maintenance">()->warn("update refused: {}", refusal.what());
    context.err << "update refused: " << refusal.what() << "\n";
    context.host.write_update_result(data_dir, false, refusal.what());
  } catch (const std::exception& failure) {
    std::string text = std::string("the update failed: ") + failure.what();
    log::named<"maintenance">()->error("the update failed: {}", failure.what());
    context.err << text << "\n";
    context.host.write_update_result(data_dir, false, text);
  }
  // Whatever happened: a refused request retried at every boot would meet the same refusal.
  std::error_code ignored;
  // The error code keeps a failed removal from throwing, so the status found above is still
  // returned. A marker that is already gone is not an error.
  std::filesystem::remove(marker, ignored);
  return status;
}

}  // namespace corvale::cli
