// The first-run page: one card that signs the service in to the robot maker's account
// (POST api/sign-in), lists the robots the account holds and waits a little for the first
// data. Served at /welcome. Pure, safe from any thread; an unknown notice key shows none.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace corvale::welcome_page {

inline constexpr std::array<std::pair<std::string_view, std::string_view>, 3> NOTICES = {{
    {"upgrade",
     "Corvale now reaches your robot through your Yarbo account instead of your home network. Sign in once to keep "
     "recording. Everything already recorded is still here."},
    {"signed_out", "Corvale is signed out of your Yarbo account, so nothing is being recorded. Sign in to carry on."},
    {"refused",
     "Yarbo stopped accepting the password Corvale had saved, so nothing is being recorded. Sign in again to carry "
     "on."},
}};

// `email` prefills the e-mail field (escaped).
std::string render(std::string_view version, const std::optional<std::string>& notice = std::nullopt,
                   std::string_view email = "");

}  // namespace corvale::welcome_page
