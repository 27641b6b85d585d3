// Alert notifications. For now only the name an alert e-mail announces in its EHLO
// greeting, which the settings page shows; the channels and the notifier join this module
// with the alerts. Safe from any thread; never fails.
#pragma once

#include <string>
#include <string_view>

namespace corvale::notify {

// The configured name, trimmed, when not empty; else this machine's host name ("corvale"
// when it has none). `from_addr` is the sender the mail would carry.
std::string helo_name(std::string_view configured, std::string_view from_addr);

}  // namespace corvale::notify
