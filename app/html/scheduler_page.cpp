/*
 * Fills the scheduler template with the favicon, the text navigation's styles and the navigation
 * built for "schedule"; the version argument goes unused.
 */
#include "app/html/scheduler_page.h"

#include "app/html/brand.h"
#include "app/html/nav.h"
#include "app/html/page_template.h"

namespace corvale::scheduler_page {

std::string render(std::string_view) {
  return page_template::fill(
      page_template::text("scheduler.html"),
      {{"favicon", brand::FAVICON_TAG}, {"nav_css", std::string(nav::TEXT_CSS)}, {"nav", nav::local_text("schedule")}});
}

}  // namespace corvale::scheduler_page
