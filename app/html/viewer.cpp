/*
 * Builds the whole map page by filling one template with small HTML pieces and one large JSON
 * text. render() escapes the plain-text values, takes the picker, chips and banners as ready
 * markup from viewer_parts, and adds the JSON from page_data(), which serialises page_document()
 * and splices the driven path in as text. page_document() starts from data_payload() and adds the
 * page's own keys. The only state kept here between calls is the navigation row and the build
 * token, both filled on first use.
 */
#include "app/html/viewer.h"

#include <ctime>

#include "app/base/digest.h"
#include "app/base/num_text.h"
#include "app/html/brand.h"
#include "app/html/html_text.h"
#include "app/html/nav.h"
#include "app/html/page_template.h"
#include "app/html/viewer_parts.h"

namespace corvale::viewer {
namespace {

// Built once: the row is the same on every render.
const std::string& navigation() {
  static const std::string row =
      nav::local("map", {{"terrasculptor", std::string(nav::EDITOR_TITLE)}});
  return row;
}

// Gives 19 characters, such as 2024-05-01 09:30:00, in the host's time zone. The cast drops the
// fraction, so 1.9 counts as second 1. localtime_r writes into the caller's own struct, which
// keeps concurrent renders from sharing a buffer.
std::string local_time(std::optional<double> now) {
  std::time_t seconds = now ? static_cast<std::time_t>(*now) : std::time(nullptr);
  std::tm parts{};
  localtime_r(&seconds, &parts);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &parts);
  return text;
}

// Null tells the page that no fit was given. The ok flag is taken from the unrounded fit, so
// rounding rms to 3 decimals cannot change it.
Json fit_of(const std::optional<analysis::FrameFit>& fit) {
  if (!fit) return nullptr;
  return {{"rms", num_text::round_half_even(fit->rms, 3)}, {"samples", fit->samples}, {"ok", fit->trustworthy()}};
}

Json text_list(const std::vector<std::string>& texts) {
  Json list = Json::array();
  for (const std::string& text : texts) list.push_back(text);
  return list;
}

}  // namespace

Json page_document(const RenderParams& params) {
  Json document = data_payload(params.grid, params.data);
  document["fit"] = fit_of(params.fit);
  document["metrics"] = metrics_json();
  document["rampLight"] = ramp_json(RAMP_LIGHT);
  document["rampDark"] = ramp_json(RAMP_DARK);
  document["rampAlertLight"] = ramp_json(RAMP_ALERT_LIGHT);
  document["rampAlertDark"] = ramp_json(RAMP_ALERT_DARK);
  document["simulated"] = params.simulated;
  document["live"] = params.live;
  document["control"] = params.control;
  document["build"] = build_token();
  document["dataVersion"] = params.data_version ? Json(*params.data_version) : Json(nullptr);
  document["lanUrls"] = text_list(params.lan_urls);
  document["introDone"] = params.intro_done;
  document["filtered"] = filtered(params.window);
  document["rangeLabel"] = params.window ? params.window->label : "";
  return document;
}

namespace {

// DATA without a JSON node per point of the driven path: at a season of several robots the path
// is most of the page, and as nodes it held several times its text.
std::string page_data(const RenderParams& params) {
  RenderParams pathless = params;
  // Only the view is emptied, not the points; the document then carries an empty path for
  // splice_path_text to fill.
  pathless.data.path = {};
  std::string text = brand::script_json(page_document(pathless));
  // On failure the text is built again from the full params, path included, so nothing depends on
  // what the splice left behind.
  if (!mapping::splice_path_text(text, params.data.path, false)) return brand::script_json(page_document(params));
  return text;
}

}  // namespace

std::string render(const RenderParams& params) {
  std::string_view awake = params.awake_note ? std::string_view(*params.awake_note) : awake_note();
  page_template::Values values = {
      {"title", html_text::escape(params.title)},
      {"favicon", brand::FAVICON_TAG},
      {"nav", navigation()},
      {"subtitle", html_text::escape(params.data.subtitle)},
      {"picker", core_picker({params.robots, params.active_robot, params.robot_labels})},
      {"dates", date_chips(params.window, params.active_robot)},
      {"banner", banners({.simulated = params.simulated,
                          .asleep_note = params.asleep_note,
                          .updated_to = params.updated_to,
                          .update_available = params.update_available,
                          .window = params.window})},
      {"awake", html_text::escape(awake)},
      {"generated", local_time(params.now)},
  };
  // Moved in, not listed above: a list's values are copied, and the data is most of the page.
  values.emplace("data", page_data(params));
  return page_template::fill(page_template::text(MAP_TEMPLATE), values);
}

std::string build_token() {
  static const std::string token = build_token(page_template::text(MAP_TEMPLATE));
  return token;
}

std::string build_token(std::string_view template_text) { return digest::sha1_hex(template_text).substr(0, 10); }

}  // namespace corvale::viewer
