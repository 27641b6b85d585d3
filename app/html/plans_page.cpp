/*
 * Fills the plans template with the favicon, the text navigation's styles and the navigation built
 * for "plans"; the version argument is ignored.
 */
#include "app/html/plans_page.h"

#include "app/html/brand.h"
#include "app/html/nav.h"
#include "app/html/page_template.h"

namespace corvale::plans_page {

std::string render(std::string_view) {
  return page_template::fill(
      page_template::text("plans.html"),
      {{"favicon", brand::FAVICON_TAG}, {"navcss", std::string(nav::TEXT_CSS)}, {"nav", nav::local_text("plans")}});
}

}  // namespace corvale::plans_page
