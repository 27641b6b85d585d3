/*
 * Renders the settings page from the values gathered in a Page. payload shapes them into one JSON
 * object, and render embeds that object through brand::script_json next to the few values the
 * template takes directly. Neither function keeps or changes any state.
 */
#include "app/html/setup_page.h"

#include "app/html/brand.h"
#include "app/html/html_text.h"
#include "app/html/nav.h"
#include "app/html/page_template.h"
#include "app/html/theme.h"
#include "app/outside/radar.h"
#include "app/settings/config_vendor.h"

namespace corvale::setup_page {
namespace {

// Starting from Json::array() makes an empty list come out as [] and not null.
Json text_list(const std::vector<std::string>& items) {
  Json out = Json::array();
  for (const std::string& item : items) out.push_back(item);
  return out;
}

}  // namespace

Json payload(const Page& page) {
  // Settings enter through public_dict() because the result becomes part of the page source,
  // readable by whoever opens it. A secure state that is not an object, such as null, is replaced
  // by an empty object, so its type stays constant. The help and changelog paths are appended
  // directly to WEB_URL, which therefore has to come without a trailing slash. A build flag is
  // false while its URL is still a placeholder.
  return Json{{"publicNetworks", text_list(page.public_networks)},
              {"settings", page.settings.public_dict()},
              {"lanUrls", text_list(page.lan_urls)},
              {"httpsLanUrls", text_list(page.https_lan_urls)},
              {"secureUrl", page.secure_url},
              {"dataDir", page.data_dir},
              {"maxRobots", config::MAX_ROBOTS},
              {"radarSpans", radar::spans(page.settings.units)},
              {"version", page.version},
              {"supportUrl", std::string(config::SUPPORT_PAGE_URL)},
              {"supportEmail", std::string(config::SUPPORT_EMAIL)},
              {"webUrl", std::string(config::WEB_URL)},
              {"helpUrl", std::string(config::WEB_URL) + "/help"},
              {"changelogUrl", std::string(config::WEB_URL) + "/changelog"},
              {"secureState", page.secure_state.is_object() ? page.secure_state : Json::object()},
              // The vendor features whose services this build has; the rest say so on their cards.
              {"inThisBuild",
               {{"trustedCert", page.trusted_cert_in_build},
                {"anywhere", !config::is_placeholder(config::ANYWHERE_URL)},
                {"support", !config::is_placeholder(config::SUPPORT_URL)},
                {"website", !config::is_placeholder(config::WEB_URL)}}}};
}

// The version and data directory go in twice: raw inside the payload, which script_json encodes,
// and escaped here for the places where the template shows them as text.
std::string render(const Page& page) {
  return page_template::fill(page_template::text("setup.html"),
                             {{"favicon", brand::FAVICON_TAG},
                              {"nav", nav::local("settings", {}, nav::Table{{"map", "mapLink"}})},
                              {"theme_css", theme::CSS},
                              {"payload", brand::script_json(payload(page))},
                              {"default_port", std::to_string(config::DEFAULT_PORT)},
                              {"version", html_text::escape(page.version)},
                              {"data_dir", html_text::escape(page.data_dir)}});
}

}  // namespace corvale::setup_page
