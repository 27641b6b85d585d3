/*
 * Fills the agreement template with the icon tags, the licence fragment and the version; only the
 * version is escaped, since the other two are markup that must arrive intact.
 */
#include "app/html/agreement_page.h"

#include "app/html/brand.h"
#include "app/html/html_text.h"
#include "app/html/page_template.h"

namespace corvale::agreement_page {

std::string render(std::string_view version) {
  return page_template::fill(page_template::text("agreement/agreement.html"),
                             {{"favicon", std::string(brand::FAVICON_TAG)},
                              {"licence", std::string(page_template::text("agreement/licence.html"))},
                              {"version", html_text::escape(version)}});
}

}  // namespace corvale::agreement_page
