/*
 * Fills the embedded phone template with the shared favicon and the version text, which is escaped
 * before it joins the markup.
 */
#include "app/html/phone_page.h"

#include "app/html/brand.h"
#include "app/html/html_text.h"
#include "app/html/page_template.h"

namespace corvale::phone_page {

std::string render(std::string_view version) {
  return page_template::fill(page_template::text("phone.html"),
                             {{"favicon", brand::FAVICON_TAG}, {"version", html_text::escape(version)}});
}

}  // namespace corvale::phone_page
