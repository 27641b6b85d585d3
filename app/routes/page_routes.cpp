/*
 * Renders the HTML pages afresh for each request. The map and phone pages first go through
 * send_welcome_if_needed, which answers the request itself when it returns true, so its caller
 * must then return without sending. The map page may also give way to the phone view, or to the
 * waiting page when there is nothing to draw. The wall skips these checks and takes its rotation
 * time through wall_rotation, which turns whatever the setting holds into a usable number.
 */
#include "app/routes/page_routes.h"

#include <algorithm>
#include <cmath>

#include "app/base/log.h"
#include "app/base/num_text.h"
#include "app/html/brand.h"
#include "app/html/map_editor_page.h"
#include "app/html/move_page.h"
#include "app/html/phone_page.h"
#include "app/html/plans_page.h"
#include "app/html/scheduler_page.h"
#include "app/html/season_page.h"
#include "app/html/waiting_page.h"
#include "app/html/wall_page.h"
#include "app/html/welcome_page.h"
#include "app/routes/page_scope.h"
#include "app/settings/config_vendor.h"
#include "app/web/gates.h"
#include "app/web/handler.h"

namespace corvale::page_routes {
namespace {

// The waiting page for a view with nothing to draw.
std::string waiting(const mapping::NoDataYet& nothing, const mapping::Window& window) {
  std::optional<std::string> empty_range;
  bool backwards = false;
  if (page_scope::ranged(window)) {
    empty_range = window.label;
    // Backwards needs both ends to be set. Equal ends count as well: from 100 to 100 is not less,
    // so the flag is true.
    backwards = window.since && window.until && !(*window.since < *window.until);
  }
  return waiting_page::render(nothing.what(), empty_range, backwards);
}

// The welcome page before setup, or when some recorder cannot use the robot account. The stored
// e-mail is offered only with a notice: somebody signing in again types the password alone,
// while a fresh install shows an empty form.
bool send_welcome_if_needed(handler::Handler& h, const MapPages& pages) {
  config::Settings settings = pages.site.settings.copy();
  std::optional<std::string> problem = pages.sign_in_problem();
  // Both conditions are needed: a finished setup still leads to the welcome page while a recorder
  // reports a sign-in problem.
  if (settings.configured() && !problem) return false;
  std::optional<std::string> notice = gates::sign_in_notice(settings, problem);
  h.send(200, welcome_page::render(pages.version(), notice, notice ? settings.yarbo_email : ""), HTML_TYPE);
  return true;
}

void map_page(handler::Handler& h, const MapPages& pages) {
  // The welcome check comes before the phone view, so a phone is also asked to sign in first.
  if (send_welcome_if_needed(h, pages)) return;
  if (h.send_phone_view_if_wanted()) return;
  // Read outside the try block because the waiting page needs the same window after a failure.
  mapping::Window window = page_scope::window_of(h);
  try {
    std::string page = pages.yard.current_html(h.scoped_serial().value_or(""), window);
    // The page is complete before anything is sent, so NoDataYet can still be answered with the
    // waiting page instead.
    h.send(200, std::move(page), HTML_TYPE, h.remember_robot_header());
  } catch (const mapping::NoDataYet& nothing) {
    h.send(200, waiting(nothing, window), HTML_TYPE);
  }
}

void phone_route(handler::Handler& h, const MapPages& pages) {
  if (send_welcome_if_needed(h, pages)) return;
  h.send(200, phone_page::render(pages.version()), HTML_TYPE);
}

void wall_route(handler::Handler& h, const MapPages& pages) {
  config::Settings settings = pages.site.settings.copy();
  int rotation = wall_rotation(Json(settings.wall_rotate_seconds));
  h.send(200, wall_page::render(pages.version(), rotation, settings.alarm_sound_url, settings.wall_show_stats),
         HTML_TYPE);
}

void not_found_text(handler::Handler& h) { h.send(404, "Not found.", "text/plain; charset=utf-8"); }

}  // namespace

// Accepts a number or a number written as text, so 45 and "45" give the same result. Other JSON
// types, unreadable text, infinity and NaN fall back to the default.
int wall_rotation(const Json& setting) {
  std::optional<double> seconds;
  if (setting.is_number()) seconds = setting.get<double>();
  if (setting.is_string()) seconds = num_text::parse_real(setting.get<std::string>());
  if (!seconds || !std::isfinite(*seconds)) return WALL_ROTATE_DEFAULT_S;
  // The fraction is cut off before the test for zero, so 0.5 becomes 0 and means the default, not
  // the minimum. A value with no integer result is treated as 0 and ends there too.
  std::int64_t whole = num_text::truncate_to_integer(*seconds).value_or(0);
  if (whole == 0) return WALL_ROTATE_DEFAULT_S;
  // Limited while still 64 bits wide, so a huge setting becomes the maximum instead of overflowing
  // int. A negative one such as -5 is not zero, so it is limited here rather than replaced by the
  // default.
  return static_cast<int>(std::clamp<std::int64_t>(whole, WALL_ROTATE_MIN_S, WALL_ROTATE_MAX_S));
}

void register_routes(routes::Table& table, const MapPages& pages) {
  // Wraps a render function as a handler. The function is copied into the handler and run on each
  // request, so it asks for the version anew every time.
  auto html = [](std::function<std::string()> page) {
    return [page](handler::Handler& h) { h.send(200, page(), HTML_TYPE); };
  };
  // The handlers hold their own copy of pages, since the parameter may not outlive this call.
  table.get(std::vector<std::string>{"/", "/index.html"}, [pages](handler::Handler& h) { map_page(h, pages); });
  table.get("/m", [pages](handler::Handler& h) { phone_route(h, pages); });
  // Shared by the three wall addresses, which are all registered with wall access so that they
  // behave alike.
  const routes::Branch wall = [pages](handler::Handler& h) { wall_route(h, pages); };
  table.get("/wall", wall, routes::Access::wall);
  table.get(std::vector<std::string>{"/tv", "/dashboard"}, wall, routes::Access::wall);
  table.get("/fall", html([pages] { return season_page::render("fall", pages.version()); }));
  table.get("/spring", html([pages] { return season_page::render("spring", pages.version()); }));
  table.get("/plans", html([pages] { return plans_page::render(pages.version()); }));
  table.get("/scheduler", html([pages] { return scheduler_page::render(pages.version()); }));
  table.get(std::vector<std::string>{"/setup", "/settings"},
            html([pages] { return setup_page::render(pages.setup_page()); }));
  // Shows the form without a notice and with an empty e-mail field, whatever the state of the
  // sign-in.
  table.get("/welcome", html([pages] { return welcome_page::render(pages.version(), std::nullopt, ""); }));
  table.get("/terrasculptor", html([pages] { return map_editor_page::render(); }));
  table.get("/move", html([pages] { return move_page::render(pages.version(), config::ANYWHERE_URL); }));
  // Registered just to give these addresses a plain text 404.
  table.get(std::vector<std::string>{"/control", "/drive"}, not_found_text);
  table.get(std::vector<std::string>{"/apple-touch-icon.png", "/apple-touch-icon-precomposed.png"},
            [](handler::Handler& h) { h.send(200, brand::APPLE_TOUCH_PNG, "image/png"); });
}

}  // namespace corvale::page_routes
