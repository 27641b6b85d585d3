// The owner's direct commands to a robot, from the browser and from Home Assistant, all through
// one command path (run_control); the control status, password and sign-in; the recording
// switches; and the camera credentials of the maker's account. A robot-layer refusal answers 200
// with ok false and the layer's own sentence, so pages show it inline. Branches run on request
// threads; the fleet and the session store lock themselves. What the Context names must outlive
// the route table.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "app/base/json.h"
#include "app/recording/recorders.h"
#include "app/robot/control_fleet.h"
#include "app/robot/yarbo_cloud.h"
#include "app/settings/config_live.h"
#include "app/store/record_store.h"
#include "app/web/routes.h"
#include "app/web/services.h"
#include "app/web/site.h"

namespace corvale::handler {
class Handler;
}

namespace corvale::control_routes {

inline constexpr std::string_view SWITCHED_OFF = "Manual control is switched off.";
inline constexpr std::string_view SIGN_IN_TO_CONTROL = "Sign in to use the controls.";
inline constexpr std::string_view WRONG_PASSWORD = "Wrong password.";
inline constexpr std::string_view CONTROL_PASSWORD_WANTED =
    "The controls have a password: send it as the bearer token (Authorization: Bearer <control password>).";
inline constexpr std::string_view UNKNOWN_ACTION = "Unknown control action.";
inline constexpr std::string_view ALREADY_STOPPED = "It is already stopped, charging on the dock.";
inline constexpr std::string_view NOT_FROM_HOME_ASSISTANT =
    "Blades, the blower and driving are not controlled from Home Assistant. Corvale reaches the robot through your "
    "Yarbo account, and a command to stop them could arrive late.";
inline constexpr std::string_view NO_ACCOUNT_FOR_PLANS = "Sign in to your Yarbo account in Corvale's settings.";
inline constexpr std::string_view ENTER_ACCOUNT = "Enter your Yarbo email and password.";
inline constexpr std::string_view OTHER_ACCOUNT =
    "That is not the Yarbo account Corvale uses. Sign in to that account from Settings instead.";
// Error texts taken from a failure are cut to this many characters.
inline constexpr std::size_t ERROR_CHARS = 160;

// What the routes read and change of the running service.
struct Context {
  site::Site& site;
  config::LiveSettings& settings;
  services::Services& services;
  recorders::Table& recorders;
  // The control fleet's links; null: no fleet, every command is refused as signed out.
  control::Links* fleet;
  // The server's recording-controls switch (setup complete, not --no-control).
  std::function<bool()> recording_controls;
  // The combined recorder status of /api/status.
  std::function<Json()> combined_status;
  // Drops every cache level (the recording changed).
  std::function<void()> invalidate;
  // The serials the server watches, first the one the camera shows.
  std::function<std::vector<std::string>()> watched_serials;
  // Where the maker's camera account API is.
  yarbo_cloud::Endpoint camera = {};
  // The recording the Home Assistant summary reads; null: no robot state in it.
  storage::RecordStore* store = nullptr;
};

// The answer of one command: the status code and the JSON body.
struct Outcome {
  int status = 200;
  Json body;
};

// The one command path: `action` with its `body` for the robot the body names; the Home
// Assistant flag makes head-lift take control itself. A switch that is not a boolean answers 400
// before the robot is reached. Never throws.
Outcome run_control(Context& context, const std::string& action, const Json& body, bool home_assistant = false);

// GET /api/control/status, POST /api/control/<action>, POST /api/ha/control/<action> (which
// wants the control password as its bearer token once one is set),
// GET /api/ha and /api/ha/plans, POST /api/record/{start,stop,reconnect}, GET /api/camera/token and POST
// /api/camera/connect.
void register_routes(routes::Table& table, Context& context);

namespace detail {
// The families, each in its own file; register_routes calls all of them.
void register_owner_routes(routes::Table& table, Context& context);
void register_home_assistant_routes(routes::Table& table, Context& context);
void register_record_routes(routes::Table& table, Context& context);
void register_camera_routes(routes::Table& table, Context& context);
// The first ERROR_CHARS characters of a failure's text (whole UTF-8 characters).
std::string cut(std::string_view text);
// A control password offered by the request's client, against the stored one. Failures are
// counted per client address, so guesses wait as long as they do at the site sign-in.
enum class PasswordCheck {
  right,     // the count of the address is cleared
  wrong,     // counted; the caller answers
  answered,  // the address must wait first: answered 429, nothing checked
};
PasswordCheck check_control_password(Context& context, handler::Handler& h, std::string_view password);
// {ok: false, error}.
Json refusal(std::string_view error);
// The client's address for the log and the throttle; "unknown" when the listener gave none.
std::string address_of(const handler::Handler& h);
}  // namespace detail

}  // namespace corvale::control_routes
