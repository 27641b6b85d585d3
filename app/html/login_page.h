// The sign-in page of the optional site login and the click-through agreement page, both
// rendered from their templates in pages/. The sign-in page shows either the password step
// or the code step, an error sentence or the throttle wait, or, with no login set up, says
// so and links to the site; every value reaches the page as escaped text. Pure functions, safe from any thread.
#pragma once

#include <string>
#include <string_view>

namespace corvale::login_page {

inline constexpr std::string_view SIGN_IN_LEAD = "Sign in to continue.";
inline constexpr std::string_view NO_LOGIN_LEAD = "No site login is set up, so Corvale opens without one.";

struct LoginForm {
  std::string error = {};
  bool want_code = false;
  std::string user = {};
  double wait_s = 0;  // above 0: the throttle sentence replaces the error
  // No site login is set up: the page says so and leads to the site instead of asking.
  bool no_login = false;
};

// "Too many attempts. Wait <whole seconds + 1> seconds and try again."
std::string wait_sentence(double wait_s);

std::string login_html(const LoginForm& form);

}  // namespace corvale::login_page
