/*
 * Turns the parsed source options into one transport that has not been started. source_arguments
 * declares the options and build_transport later reads them back by name, so the two must agree:
 * --mqtt-password is read as mqtt_password. Both passwords and the cloud username pass through one
 * helper, which tries the option first and the environment second. The caller's context supplies
 * the clock for whichever transport is chosen, and the client options for the cloud.
 */
#include "app/cli/cli_source.h"

#include <cstdlib>

#include "app/cli/cli.h"
#include "app/transport/cloud.h"
#include "app/transport/local.h"
#include "app/transport/replay.h"

namespace corvale::cli {
namespace {

using argparse::Option;

// Gathers the account values so that both credentials can be checked before they are handed to the
// transport.
struct CloudAccount {
  std::string username;
  std::string password;
  std::optional<std::string> serial;  // absent: every robot on the account
};
using argparse::Type;

// An option given as empty text counts as not given, so the variable is still consulted. The
// result is empty when neither has a value, and callers treat that as missing. The null check
// matters because a std::string must not be built from a null pointer.
std::string from_option_or_environment(const argparse::Args& args, std::string_view dest, const char* variable) {
  if (std::optional<std::string> given = args.maybe_text(dest); given && !given->empty()) return *given;
  const char* value = std::getenv(variable);
  return value == nullptr ? std::string() : std::string(value);
}

std::shared_ptr<transport::Transport> cloud_transport(const argparse::Args& args, Context& context) {
  CloudAccount account{from_option_or_environment(args, "cloud_username", CLOUD_USERNAME_VARIABLE),
                       from_option_or_environment(args, "cloud_password", CLOUD_PASSWORD_VARIABLE),
                       args.maybe_text("serial")};
  // Either half missing is enough to stop. The two may come from different places, such as the
  // username from the command line and the password from the environment.
  if (account.username.empty() || account.password.empty()) {
    throw CommandError(
        "--cloud needs --cloud-username and --cloud-password, or CORVALE_CLOUD_USERNAME and CORVALE_CLOUD_PASSWORD in "
        "the environment.\nNote this is your real Yarbo account password — the SDK has no read-only tokens. Prefer "
        "--host for local recording.");
  }
  // Works on a copy, so setting the clock leaves the context's own options unchanged.
  vandrel::ClientOptions cloud = context.cloud;
  // Only the address is stored here, so the context's clock must outlive the use of these options.
  cloud.clock = &context.clock;
  // The account is not read again after this, so its strings are moved instead of leaving further
  // copies of the password behind.
  return std::make_shared<transport::CloudTransport>(std::move(account.username), std::move(account.password),
                                                     std::move(account.serial), std::move(cloud));
}

std::shared_ptr<transport::Transport> local_transport(const argparse::Args& args, Clock& clock) {
  transport::LocalOptions options;
  options.host = args.text("host");
  options.port = static_cast<int>(args.integer("port"));
  options.serial = args.maybe_text("serial");
  options.username = args.maybe_text("mqtt_username");
  std::string password = from_option_or_environment(args, "mqtt_password", MQTT_PASSWORD_VARIABLE);
  // Empty means that neither the option nor the environment gave a password, and the setting then
  // keeps its default instead of becoming an empty password.
  if (!password.empty()) options.password = password;
  options.use_tls = args.flag("tls");
  return std::make_shared<transport::LocalMqttTransport>(options, clock);
}

}  // namespace

argparse::Group source_arguments() {
  // These options get no default value, so build_transport can tell an omitted --host or --replay
  // from a given one.
  auto text = [](std::string flag, std::string help) {
    return Option{.flags = {std::move(flag)}, .type = Type::text, .help = std::move(help)};
  };
  auto flag = [](std::string name, std::string help) {
    return Option{.flags = {std::move(name)}, .type = Type::flag, .help = std::move(help)};
  };
  // Built outside the list below because the text helper has no way to set the secret mark.
  Option password = text("--mqtt-password",
                         "broker password, if yours needs one; better set CORVALE_MQTT_PASSWORD in the environment, "
                         "where other users of this machine cannot read it");
  password.secret = true;
  Option cloud_password = text("--cloud-password",
                               "Yarbo account password; better set CORVALE_CLOUD_PASSWORD in the environment, where "
                               "other users of this machine cannot read it");
  // A new option that carries a credential needs this mark as well; nothing sets it by default
  // here.
  cloud_password.secret = true;
  return argparse::Group{
      "source",
      {text("--host", "robot IP address (local MQTT broker)"),
       Option{.flags = {"--port"},
              .type = Type::integer,
              .default_value = std::int64_t{1883},
              .help = "broker port (default 1883)"},
       text("--serial", "robot serial; omit to listen to every robot seen"),
       text("--mqtt-username", "broker username, if yours needs one"), password, flag("--tls", "use TLS to the broker"),
       Option{.flags = {"--replay"},
              .type = Type::text,
              .help = "read from a capture file instead of a broker",
              .metavar = "FILE"},
       Option{.flags = {"--replay-speed"},
              .type = Type::real,
              .default_value = 0.0,
              .help = "0 = as fast as possible (default), 1.0 = real time"},
       flag("--cloud", "record through Yarbo's cloud instead of the local broker"),
       text("--cloud-username", "Yarbo account email"), cloud_password}};
}

// The first match wins and the other sources are ignored without an error: --replay together with
// --host reads the file, and --cloud together with --host goes to the cloud.
std::shared_ptr<transport::Transport> build_transport(const argparse::Args& args, Context& context) {
  Clock& clock = context.clock;
  if (std::optional<std::string> replay = args.maybe_text("replay")) {
    return std::make_shared<transport::ReplayTransport>(*replay, args.real("replay_speed"), clock);
  }
  if (args.flag("cloud")) return cloud_transport(args, context);
  // Tested last, so this error appears only when none of the three sources was chosen.
  if (!args.has("host")) {
    throw CommandError(
        "Give a source: --host <robot ip> for local MQTT, --replay <file> for a capture, or --cloud for Yarbo's "
        "servers.");
  }
  return local_transport(args, clock);
}

}  // namespace corvale::cli
