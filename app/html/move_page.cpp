/*
 * Fills the move page template, giving the address in three forms: HTML-escaped, as a JSON literal
 * for script, and as the word true or false for whether it is more than a placeholder.
 */
#include "app/html/move_page.h"

#include "app/base/json.h"
#include "app/html/brand.h"
#include "app/html/html_text.h"
#include "app/html/page_template.h"
#include "app/settings/config_vendor.h"

namespace corvale::move_page {

std::string render(std::string_view version, std::string_view anywhere_url) {
  // A script element does not decode HTML entities, so the JSON form and the escaped form cannot
  // be swapped.
  return page_template::fill(page_template::text("move.html"),
                             {{"title", std::string(TITLE)},
                              {"favicon", brand::FAVICON_TAG},
                              {"version", html_text::escape(version)},
                              {"anywhere_url", html_text::escape(anywhere_url)},
                              {"anywhere_json", brand::script_json(Json(std::string(anywhere_url)))},
                              {"anywhere_in_build", config::is_placeholder(anywhere_url) ? "false" : "true"}});
}

}  // namespace corvale::move_page
