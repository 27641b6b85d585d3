// The server's gates on the robot account and on commands: the fleet kept on the stored account,
// why the account cannot be used, recorders restarted after a sign-in, whether commands are
// allowed and for which robot, and whether a map or plan write must wait for a working robot.
// Functions of the records they are given; the fleet and the recorders lock themselves. Nothing
// here raises except robot_for.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "app/base/errors.h"
#include "app/insight/jobstate.h"
#include "app/recording/recorders.h"
#include "app/robot/control.h"
#include "app/robot/control_fleet.h"
#include "app/settings/config.h"
#include "app/web/auth.h"

namespace corvale::gates {

inline constexpr std::string_view PROBLEM_MISSING = "missing";
inline constexpr std::string_view PROBLEM_REFUSED = "refused";
inline constexpr std::string_view NOTICE_REFUSED = "refused";
inline constexpr std::string_view NOTICE_SIGNED_OUT = "signed_out";
inline constexpr std::string_view NOTICE_UPGRADE = "upgrade";

// The map-editor routes that change the robot's map.
inline constexpr std::array<std::string_view, 8> TERRASCULPT_WRITES = {
    "/api/terrasculpt/save",           "/api/terrasculpt/merge",          "/api/terrasculpt/delete",
    "/api/terrasculpt/restore",        "/api/terrasculpt/split-save",     "/api/terrasculpt/area-params",
    "/api/terrasculpt/pathway-params", "/api/terrasculpt/sidewalk-params"};

// The sentence of a map or plan write refused because the job state could not be read.
inline constexpr std::string_view JOB_UNKNOWN_SENTENCE =
    "Corvale could not tell whether the robot is in the middle of a job, so it changed nothing. Try again in a "
    "minute.";

struct Login {
  std::string username;
  std::string password;
  bool operator==(const Login&) const = default;
};

// What the gates use of the control fleet's one shared cloud session.
class FleetSession {
 public:
  virtual ~FleetSession() = default;
  // The user name and password of the fleet's session, or absent without one.
  virtual std::optional<Login> session_login() const = 0;
  // Halts and disconnects every control link, releasing the session.
  virtual void close() = 0;
  // A new shared session for the account, or none.
  virtual void set_session(const std::optional<Login>& login) = 0;
  // The fleet's links for the command routes and loops; null when there are none.
  virtual control::Links* links() { return nullptr; }
};

// The fleet on the stored account: nothing changes when its session already has that user
// name and password; otherwise every link is closed and the fleet gets a new session (none
// when the e-mail or password is empty). True when the session was replaced.
bool refresh_control_session(const config::Settings& settings, FleetSession& fleet);

// "missing" (no account stored), "refused" (a recorder of the serial, or any when none is
// given, stopped on the maker's refusal), or absent.
std::optional<std::string> sign_in_problem(const config::Settings& settings, const recorders::Table& recorders,
                                           const std::optional<std::string>& serial = std::nullopt);
// The notice the sign-in page shows above its form, or absent (no problem, or a fresh
// install that signs in as its setup).
std::optional<std::string> sign_in_notice(const config::Settings& settings, const std::optional<std::string>& problem);

// Starts every recorder that is not running and stopped on an error, with the note `why`;
// one stopped by hand has no error and stays stopped. The number started.
int restart_stopped_recorders(const recorders::Table& recorders, const std::string& why);

// Robot commands are allowed on this computer at all.
bool drive_enabled(const config::Settings& settings);
// No control password is set, or `token` is a valid session.
bool drive_allowed(const config::Settings& settings, auth::Sessions& sessions, const std::optional<std::string>& token);

// The active robot a command is for: the one with `serial`, or the only one when none is
// given. control::ControlError "No robot is configured.", "No robot with serial {serial}." or
// "More than one robot is configured — say which one.".
config::Robot robot_for(const config::Settings& settings, const std::optional<std::string>& serial);

struct JobView {
  bool running = false;
  // Set when the job state could not be read: the write must not go ahead.
  std::optional<std::string> unknown;

  // Whether a map or plan write has to wait.
  bool blocks_writes() const { return running || unknown.has_value(); }
};

// The job view of the serial's newest samples: absent when the robot was never heard (a
// write may go ahead); running from the job state's active flag; `unknown` when the state
// could not be read, so a write never reaches a robot that may be mowing.
std::optional<JobView> plan_edit_jobstate(const storage::QueryFn& query, const std::optional<std::string>& serial,
                                          std::optional<double> now = std::nullopt);

}  // namespace corvale::gates
