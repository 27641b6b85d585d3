/*
 * Builds the sign-in page by filling one template whose lead, message and fields slots are chosen
 * from a LoginForm. login_html makes the choice: no_login wins over the other settings, then
 * want_code picks the code step, and the password step is what remains. The helpers return
 * finished markup, so they escape the form text themselves, because fill inserts values as given.
 */
#include "app/html/login_page.h"

#include <cmath>

#include "app/html/brand.h"
#include "app/html/html_text.h"
#include "app/html/page_template.h"

namespace corvale::login_page {

namespace {

// A positive wait hides the error; with neither, the empty result leaves no alert element on the
// page.
std::string message_box(const LoginForm& form) {
  std::string text;
  if (form.wait_s > 0) {
    text = wait_sentence(form.wait_s);
  } else if (!form.error.empty()) {
    text = form.error;
  } else {
    return "";
  }
  return "<div class=\"msg\" role=\"alert\" id=\"message\">" + html_text::escape(text) + "</div>";
}

std::string password_fields(const std::string& user) {
  return "<label for=\"user\">Username</label>\n"
         "<input id=\"user\" name=\"user\" autocomplete=\"username\" value=\"" +
         html_text::escape(user) +
         "\" required autofocus>\n"
         "<label for=\"password\">Password</label>\n"
         "<input id=\"password\" name=\"password\" type=\"password\" autocomplete=\"current-password\" required>\n"
         "<button type=\"submit\">Sign in</button>";
}

// The field takes any text: recovery codes are hexadecimal groups joined by hyphens.
std::string code_fields(const std::string& user) {
  // The user name travels in a hidden field, so the post of this step carries it along with the
  // code.
  return "<input type=\"hidden\" name=\"user\" value=\"" + html_text::escape(user) +
         "\">\n"
         "<label for=\"code\">Code from your authenticator app</label>\n"
         "<input id=\"code\" name=\"code\" inputmode=\"numeric\" autocomplete=\"one-time-code\" required autofocus>\n"
         "<p class=\"hint\">Or type one of your recovery codes instead.</p>\n"
         "<button type=\"submit\">Continue</button>";
}

std::string no_login_fields() {
  return "<p class=\"hint\">To ask for a password here, choose a username and password in Settings, "
         "Access and login.</p>\n"
         "<a class=\"button\" href=\"/\">Open Corvale</a>";
}

}  // namespace

std::string wait_sentence(double wait_s) {
  // Floor plus one never shows 0 for a positive wait and never understates it: 0.2 gives 1, 4.5
  // gives 5, and an exact 5 gives 6.
  const long long seconds = static_cast<long long>(std::floor(wait_s)) + 1;
  return "Too many attempts. Wait " + std::to_string(seconds) + " seconds and try again.";
}

std::string login_html(const LoginForm& form) {
  // message_box is skipped under no_login, so an error or wait set in the form is not shown then.
  return page_template::fill(page_template::text("login/login.html"),
                             {{"favicon", std::string(brand::FAVICON_TAG)},
                              {"lead", form.no_login ? std::string(NO_LOGIN_LEAD) : std::string(SIGN_IN_LEAD)},
                              {"message", form.no_login ? std::string() : message_box(form)},
                              {"fields", form.no_login    ? no_login_fields()
                                         : form.want_code ? code_fields(form.user)
                                                          : password_fields(form.user)}});
}

}  // namespace corvale::login_page
