/*
 * Fills the map editor template with the icon tags, the plain navigation row and its style sheet.
 * The version parameter is unnamed, so what a caller passes changes nothing.
 */
#include "app/html/map_editor_page.h"

#include "app/html/brand.h"
#include "app/html/nav.h"
#include "app/html/page_template.h"

namespace corvale::map_editor_page {

std::string render(std::string_view) {
  return page_template::fill(page_template::text("terrasculptor.html"), {{"favicon", brand::FAVICON_TAG},
                                                                         {"nav_css", std::string(nav::TEXT_CSS)},
                                                                         {"nav", nav::local_text("terrasculptor")}});
}

}  // namespace corvale::map_editor_page
