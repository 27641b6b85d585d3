/*
 * Fills the welcome template with the icon tag, an optional notice and the escaped e-mail and
 * version. The notice text goes in unescaped, because notice_box takes it from the fixed NOTICES
 * table and uses the caller's key only for comparing.
 */
#include "app/html/welcome_page.h"

#include "app/html/brand.h"
#include "app/html/html_text.h"
#include "app/html/page_template.h"

namespace corvale::welcome_page {

namespace {

std::string notice_box(const std::optional<std::string>& key) {
  // Empty text still fills the template's notice slot.
  if (!key) return "";
  for (const auto& [name, text] : NOTICES) {
    if (name == *key) return "<p class=\"notice\" id=\"notice\">" + std::string(text) + "</p>";
  }
  return "";
}

}  // namespace

std::string render(std::string_view version, const std::optional<std::string>& notice, std::string_view email) {
  return page_template::fill(page_template::text("welcome/welcome.html"), {{"favicon", std::string(brand::FAVICON_TAG)},
                                                                           {"notice", notice_box(notice)},
                                                                           {"email", html_text::escape(email)},
                                                                           {"version", html_text::escape(version)}});
}

}  // namespace corvale::welcome_page
