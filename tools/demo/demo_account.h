// The demo yard's one account on its stand-in cloud, and its sign-in written into a data
// folder's settings the way the welcome page leaves them: the account's e-mail and password
// and its robot, so a service started on that folder records the demo robot at once. The
// credentials are the demo's own and open no real account.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace corvale::demo {

inline constexpr std::string_view DEMO_EMAIL = "demo@example.com";
inline constexpr std::string_view DEMO_PASSWORD = "corvale-demo";

// Loads `data_dir`/config.json (defaults when there is none), sets the demo account and adds
// the robot `serial` when the list has no such robot, switches the usage report and the
// vendor-issued certificate off, and saves it by the settings file's
// rules. Everything else in the file stays. Throws the save's failure; a file that exists
// but cannot be read is refused (ValueError), since a save would replace it with defaults.
void write_sign_in(const std::filesystem::path& data_dir, const std::string& serial);

}  // namespace corvale::demo
