/*
 * Answers questions about the robot account and about commands from the settings, recorders and
 * session passed in, keeping no state of its own. A changed account replaces the fleet's session,
 * and stopped recorders can be started again. The problem found by sign_in_problem is the input of
 * sign_in_notice, which turns it into the page's notice.
 */
#include "app/web/gates.h"

#include "app/base/log.h"

namespace corvale::gates {

bool refresh_control_session(const config::Settings& settings, FleetSession& fleet) {
  const Login wanted{settings.yarbo_email, settings.yarbo_password};
  const auto current = fleet.session_login();
  if (current && *current == wanted) return false;
  // With neither a session nor an account there is nothing to replace; going on would close the
  // fleet and report a change on every call.
  if (!current && !settings.has_account()) return false;
  fleet.close();
  fleet.set_session(settings.has_account() ? std::optional<Login>(wanted) : std::nullopt);
  return true;
}

std::optional<std::string> sign_in_problem(const config::Settings& settings, const recorders::Table& recorders,
                                           const std::optional<std::string>& serial) {
  if (!settings.has_account()) return std::string(PROBLEM_MISSING);
  for (const auto& [key, recorder] : recorders.snapshot()) {
    (void)key;
    const auto recorded = recorder->serial();
    // A recorder is skipped only when both serials are known and differ, so a refusal on a
    // recorder without a serial counts for whichever robot was asked about.
    if (serial && recorded && *recorded != *serial) continue;
    if (recorder->sign_in_refused()) return std::string(PROBLEM_REFUSED);
  }
  return std::nullopt;
}

std::optional<std::string> sign_in_notice(const config::Settings& settings, const std::optional<std::string>& problem) {
  if (!problem || !settings.configured()) return std::nullopt;
  if (*problem == PROBLEM_REFUSED) return std::string(NOTICE_REFUSED);
  // A configured install with no e-mail stored gets the upgrade notice; one with an e-mail but an
  // incomplete account gets the signed-out notice.
  return std::string(settings.yarbo_email.empty() ? NOTICE_UPGRADE : NOTICE_SIGNED_OUT);
}

int restart_stopped_recorders(const recorders::Table& recorders, const std::string& why) {
  int started = 0;
  for (const auto& [key, recorder] : recorders.snapshot()) {
    if (recorder->running() || !recorder->last_error()) continue;
    // Caught per recorder, so one that fails to start does not keep the rest from being tried.
    try {
      if (recorder->start(why)) {
        log::named<"serve">()->info("recording restarted for {} after {}", key, why);
        ++started;
      }
    } catch (const std::exception& e) {
      log::named<"serve">()->warn("could not restart recording for {}: {}", key, e.what());
    }
  }
  return started;
}

bool drive_enabled(const config::Settings& settings) { return settings.control_enabled; }

bool drive_allowed(const config::Settings& settings, auth::Sessions& sessions,
                   const std::optional<std::string>& token) {
  if (settings.control_password.empty()) return true;
  return token && sessions.valid(*token);
}

config::Robot robot_for(const config::Settings& settings, const std::optional<std::string>& serial) {
  const auto robots = settings.active_robots();
  if (robots.empty()) throw control::ControlError("No robot is configured.");
  // An empty serial counts as none given, so it picks the only robot or fails when there are
  // several.
  if (serial && !serial->empty()) {
    for (const auto& robot : robots) {
      if (robot.serial == *serial) return robot;
    }
    throw control::ControlError("No robot with serial " + *serial + ".");
  }
  if (robots.size() > 1) throw control::ControlError("More than one robot is configured — say which one.");
  return robots.front();
}

std::optional<JobView> plan_edit_jobstate(const jobstate::Query& query, const std::optional<std::string>& serial,
                                          std::optional<double> now) {
  try {
    const auto state = jobstate::current(query, serial, now);
    if (!state) return std::nullopt;
    return JobView{state->active, std::nullopt};
  } catch (const std::exception& e) {
    log::named<"serve">()->warn("the job state could not be read, so map and plan writes wait: {}", e.what());
    // The job is not known to be running, but the filled `unknown` makes blocks_writes() true all
    // the same.
    return JobView{false, std::string(JOB_UNKNOWN_SENTENCE)};
  }
}

}  // namespace corvale::gates
