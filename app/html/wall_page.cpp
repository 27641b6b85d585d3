/*
 * The version, rotation time and alarm sound travel together as one JSON payload written by
 * brand::script_json, while the stats are hidden by an inline style in the markup, which needs no
 * script to take effect.
 */
#include "app/html/wall_page.h"

#include "app/base/json.h"
#include "app/html/brand.h"
#include "app/html/page_template.h"

namespace corvale::wall_page {

std::string render(std::string_view version, double rotate_seconds, std::string_view alarm_sound, bool show_stats) {
  const Json payload{
      {"version", std::string(version)}, {"rotateSeconds", rotate_seconds}, {"alarmSound", std::string(alarm_sound)}};
  return page_template::fill(page_template::text("wall.html"),
                             {{"favicon", brand::FAVICON_TAG},
                              {"stats_hidden", show_stats ? "" : " style=\"display:none\""},
                              {"payload", brand::script_json(payload)}});
}

}  // namespace corvale::wall_page
