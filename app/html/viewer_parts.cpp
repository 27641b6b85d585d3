/*
 * Builds the HTML fragments around the map: the core picker, the date chips with their custom
 * period form, and the banners. The period in force arrives as an optional Window, and asked()
 * reads its query so that chips, form and links agree on what was requested. LinkBuilder starts
 * from the current robot and period and applies a chip's changes, so a link keeps whatever the
 * change does not name. Robot names, notes, versions and query values are escaped or quoted where
 * they are joined in; ids and wording are literals.
 */
#include "app/html/viewer_parts.h"

#include "app/base/ascii_text.h"
#include "app/html/html_text.h"

namespace corvale::viewer {
namespace {

using html_text::escape;

struct Chip {
  std::string_view key;
  std::string_view label;
};

// Apart from all, the keys are values of the range parameter; date_chips() sends no range for all.
// The chip whose key equals active_chip() is highlighted.
constexpr std::array<Chip, 6> CHIPS = {{
    {"all", "All time"},
    {"today", "Today"},
    {"yesterday", "Yesterday"},
    {"7d", "7 days"},
    {"30d", "30 days"},
    {"season", "This year"},
}};

// A missing key and an empty value both count as not asked, because a form submitted with blank
// fields sends from= and to= with nothing after them.
std::optional<std::string> asked(const std::optional<mapping::Window>& window, std::string_view key) {
  if (!window) return std::nullopt;
  auto found = window->query.find(std::string(key));
  if (found == window->query.end() || !found->second || found->second->empty()) return std::nullopt;
  return found->second;
}

std::string dismiss_button(std::string_view id) {
  return "<button type=\"button\" class=\"dismiss\" id=\"" + std::string(id) +
         "\" title=\"Dismiss\" aria-label=\"Dismiss this notice\">\u00d7</button>";
}

std::string field(std::string_view type, std::string_view name, const std::optional<std::string>& value,
                  std::string_view accessible_name = "") {
  std::string tag = "<input type=\"" + std::string(type) + "\" name=\"" + std::string(name) + "\"";
  if (!accessible_name.empty()) tag += " aria-label=\"" + std::string(accessible_name) + "\"";
  return tag + " value=\"" + escape(value.value_or("")) + "\">";
}

std::string hidden(std::string_view name, std::string_view value) {
  return "<input type=\"hidden\" name=\"" + std::string(name) + "\" value=\"" + escape(value) + "\">";
}

// Submitting a GET form replaces the whole query, so the robot and a named range travel as hidden
// fields or they would be lost. A custom period does not pass on an old range, and all has none to
// pass.
std::string custom_form(const std::optional<mapping::Window>& window, const std::optional<std::string>& active_robot,
                        std::string_view active) {
  std::string form = "<form class=\"range-form\" method=\"get\" action=\"\">";
  if (active_robot && !active_robot->empty()) form += hidden("robot", *active_robot);
  if (active != "all" && active != "custom") form += hidden("range", active);
  form += "<label>From " + field("date", "from", asked(window, "from")) + " " +
          field("time", "fromtime", asked(window, "fromtime"), "From time") + "</label>";
  form += "<label>To " + field("date", "to", asked(window, "to")) + " " +
          field("time", "totime", asked(window, "totime"), "To time") + "</label>";
  return form + "<button type=\"submit\">Apply</button></form>";
}

std::string gecko_banner() {
  return "<p class=\"banner warn hidden\" id=\"geckoBanner\" data-key=\"gecko-1\"><b>This browser is not "
         "supported.</b> Corvale is built and tested for Chrome, Edge and other Chromium browsers. Elsewhere some "
         "things do not work: <b>Align photo</b> appears to save and then loses your adjustment. The rest may look "
         "right and behave oddly, so if something seems broken, try Chrome or Edge before reporting it. " +
         dismiss_button("geckoDismiss") + "</p>";
}

std::string asleep_banner(std::string_view note) {
  return "<p class=\"banner warn\" id=\"asleepBanner\" data-key=\"" + escape(note) + "\">" + escape(note) +
         " <a href=\"/setup#sRec\">Keep this computer awake</a> " + dismiss_button("asleepDismiss") + "</p>";
}

// Only version is escaped, once for the attribute and once for the text. The other arguments go in
// as they are, so callers must pass literal markup.
std::string version_banner(std::string_view id, std::string_view css, std::string_view version, std::string_view before,
                           std::string_view after, std::string_view link, std::string_view dismiss) {
  return "<p class=\"banner " + std::string(css) + "\" id=\"" + std::string(id) + "\" data-version=\"" +
         escape(version) + "\">" + std::string(before) + "<b>" + escape(version) + "</b>" + std::string(after) +
         "<a href=\"/setup#sSoft\">" + std::string(link) + "</a> " + dismiss_button(dismiss) + "</p>";
}

std::string filtered_banner(const mapping::Window& window) {
  std::string label = window.label.empty() ? "a period" : "<b>" + escape(window.label) + "</b>";
  return "<p class=\"banner filtered\">Showing " + label +
         " only \u2014 the map, the figures and the coverage below all cover just this period. "
         "<a href=\"?\">Show everything</a></p>";
}

}  // namespace

LinkBuilder::LinkBuilder(const std::optional<std::string>& active_robot, const std::optional<mapping::Window>& window) {
  // The robot comes from its own argument and the period from the window's query; without the skip
  // in the loop, the query's robot would overwrite this one.
  base_["robot"] = active_robot;
  for (std::string_view key : LINK_KEYS) {
    if (key != "robot") base_[std::string(key)] = asked(window, key);
  }
}

std::string LinkBuilder::operator()(const Query& changes) const {
  Query values = base_;
  // A change without a value replaces the base one and is skipped below, which is how a caller
  // removes a parameter: from robot A1 and range 7d, clearing range gives ?robot=A1.
  for (const auto& [key, value] : changes) values[key] = value;
  std::string link = "?";
  // Walking LINK_KEYS, not the map, fixes the order of the parameters, and a change under a key
  // outside LINK_KEYS is dropped. With nothing to write, the link is a bare ?, which a browser
  // resolves to the same page without a query.
  for (std::string_view key : LINK_KEYS) {
    auto found = values.find(key);
    if (found == values.end() || !found->second || found->second->empty()) continue;
    if (link.size() > 1) link += "&";
    link += html_text::query_quote(key) + "=" + html_text::query_quote(*found->second);
  }
  return link;
}

std::string core_picker(const PickerArgs& args) {
  // One robot leaves nothing to pick, and front() below needs a list that is not empty.
  if (args.robots.size() < 2) return "";
  const std::string& selected = args.active_robot ? *args.active_robot : args.robots.front();
  std::string select = "<label class=\"core-pick\">Core <select id=\"corePick\" aria-label=\"Core\">";
  for (const std::string& serial : args.robots) {
    auto label = args.labels.find(serial);
    // A robot with no label, or a blank one, is shown by its serial; the option's value is the
    // serial either way.
    std::string text = label == args.labels.end() || label->second.empty() ? serial : label->second;
    select += "<option value=\"" + escape(serial) + "\"" + (serial == selected ? " selected" : "") + ">" +
              escape(text) + "</option>";
  }
  return select + "</select></label>";
}

// A from or to date wins over a named range, while a time alone does not make the period custom.
// No chip has the key custom, so none is lit then. Lower-casing lets range=7D light the 7d chip.
std::string active_chip(const std::optional<mapping::Window>& window) {
  if (asked(window, "from") || asked(window, "to")) return "custom";
  std::optional<std::string> range = asked(window, "range");
  return range ? ascii_text::lower(*range) : "all";
}

std::string date_chips(const std::optional<mapping::Window>& window, const std::optional<std::string>& active_robot) {
  LinkBuilder link(active_robot, window);
  std::string active = active_chip(window);
  std::string chips = "<div class=\"dates\" role=\"group\" aria-label=\"Date range\">";
  for (const Chip& chip : CHIPS) {
    std::optional<std::string> range;
    if (chip.key != "all") range = std::string(chip.key);
    // The date and time fields are cleared by name, because the link would otherwise carry them
    // over from the current view and active_chip() would go on answering custom.
    std::string href = link({{"range", range}, {"from", {}}, {"to", {}}, {"fromtime", {}}, {"totime", {}}});
    chips += "<a class=\"chip" + std::string(chip.key == active ? " on" : "") + "\" href=\"" + escape(href) + "\">" +
             std::string(chip.label) + "</a>";
  }
  return chips + custom_form(window, active_robot, active) + "</div>";
}

std::string banners(const BannerArgs& args) {
  std::string text = gecko_banner();
  if (!args.asleep_note.empty()) text += asleep_banner(args.asleep_note);
  if (args.simulated) {
    text +=
        "<p class=\"banner\">Simulated data \u2014 generated by the built-in simulator, not recorded from a real "
        "machine.</p>";
  }
  // An installed version takes precedence over one on offer, so at most one of these two banners
  // appears.
  if (!args.updated_to.empty()) {
    text += version_banner("updateBanner", "updated", args.updated_to, "Corvale updated itself to ", ". ",
                           "See what changed", "updateDismiss");
  } else if (!args.update_available.empty()) {
    text += version_banner("updateOffer", "offer", args.update_available, "Corvale ", " is available. ",
                           "Update, or turn on automatic updates", "offerDismiss");
  }
  // filtered() is true only when a window is present, which is what permits the dereference.
  if (filtered(args.window)) text += filtered_banner(*args.window);
  return text;
}

// Decided at compile time; a target that matches neither test counts as linux.
std::string_view running_platform() {
#if defined(_WIN32)
  return "windows";
#elif defined(__APPLE__)
  return "macos";
#else
  return "linux";
#endif
}

std::string_view awake_note(std::string_view platform) {
  if (platform == "windows") {
    return "It runs as a background task, so you can lock the screen and log out. Corvale asks Windows not to "
           "sleep while it is recording, but a PC that is shut down, or put to sleep deliberately, records nothing, "
           "and that time cannot be recovered afterwards.";
  }
  if (platform == "macos") {
    return "It runs when you are logged in, so it stops if you log out or shut down. Corvale asks the Mac not to "
           "sleep while it is recording, but a closed laptop lid still sleeps and records nothing, and that time "
           "cannot be recovered afterwards.";
  }
  // Also the text for a platform name that matches neither case above.
  return "It runs as a background service and needs no one logged in. Corvale asks the machine not to suspend "
         "while it is recording, but a computer that is shut down or suspended deliberately records nothing, and "
         "that time cannot be recovered afterwards.";
}

// Judged by the window's bounds, not by its query, so a window with neither bound counts as
// unfiltered.
bool filtered(const std::optional<mapping::Window>& window) { return window && (window->since || window->until); }

}  // namespace corvale::viewer
