// The row of links across the top of the working pages. The words and the order of the
// destinations live here once; a caller says only which page it is on, so the same row
// appears on every page and cannot drift. Constants and pure functions, safe from any
// thread; nothing fails.
#pragma once

#include <array>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace corvale::nav {

struct Item {
  std::string_view key;
  std::string_view label;
  std::string_view icon;  // the inside of a 16 x 16 outline drawing
};

inline constexpr std::array<Item, 6> ITEMS = {{
    {"map", "Back to the map", R"(<path d="M10 3 5 8l5 5"/>)"},
    {"plans", "Plans", R"(<path d="M4 1.5h5.5l3 3v10H4z"/><path d="M9.5 1.5v3h3M6 8.5h4.5M6 11h4.5"/>)"},
    {"schedule", "Schedule", R"(<circle cx="8" cy="8" r="6.25"/><path d="M8 4.5V8l2.5 1.5"/>)"},
    {"terrasculptor", "Map editor", R"(<path d="m11 2.5 2.5 2.5L6 12.5l-3.5 1 1-3.5z"/><path d="m9.5 4 2.5 2.5"/>)"},
    {"wall", "Wall display",
     R"(<rect x="1.5" y="2.5" width="13" height="8.5" rx="1.2"/><path d="M8 11v2.5M5 13.5h6"/>)"},
    {"settings", "Settings",
     R"(<path d="M2 5h2.5M7.5 5H14M2 11h6.5M11.5 11H14"/><circle cx="6" cy="5" r="1.5"/><circle cx="10" cy="11" r="1.5"/>)"},
}};

// Key to text: paths, labels, titles and element ids.
using Table = std::map<std::string, std::string, std::less<>>;

// Relative but for the map's, so the row works under any prefix the service is reached at.
inline const Table LOCAL_PATHS = {
    {"map", "/"},     {"plans", "plans"},   {"schedule", "scheduler"}, {"terrasculptor", "terrasculptor"},
    {"wall", "wall"}, {"settings", "setup"}};
// Entries that open in a new tab.
inline constexpr std::array<std::string_view, 1> NEW_TAB = {"wall"};
// Default element ids, so a page script can reach that one link.
inline const Table IDS = {{"terrasculptor", "editMapLink"}};
// The title of the map editor's entry on the pages that show it (the editor needs the account).
inline constexpr std::string_view EDITOR_TITLE = "Edit your yard map (needs your Yarbo account)";
// The label an entry shows on its own page.
inline const Table HERE_LABELS = {{"map", "Map"}};
inline const Table LABELS = [] {
  Table labels;
  for (const Item& item : ITEMS) labels.emplace(item.key, item.label);
  return labels;
}();

// The plain text row's style sheet (for pages that show `text`).
inline constexpr std::string_view TEXT_CSS =
    "nav{display:flex;flex-wrap:wrap;align-items:baseline;gap:2px 9px;margin:0 0 18px;font-size:14px;"
    "line-height:1.5}nav a{color:var(--ink-2);text-decoration:none}nav a:hover{color:var(--accent)}"
    "nav a:focus-visible{outline:2px solid var(--accent);outline-offset:3px;border-radius:3px}"
    "nav .sep{color:var(--muted);user-select:none}nav [data-here]{color:var(--ink);font-weight:600}";

// The pill row: an anchor of class "navlink" per ITEMS entry that `paths` has, joined by line
// breaks. The entry for `here` is marked (aria-current, data-here) but still a link, so the
// row keeps its width from page to page. `ids` replaces IDS when given.
std::string links(const Table& paths, std::string_view here = "", const Table& titles = {},
                  const std::optional<Table>& ids = std::nullopt);

// The plain row: the entry for `here` as marked text, the others as anchors, joined by `sep`
// (a middle dot in a span of class "sep" when absent).
std::string text(const Table& paths, std::string_view here = "", std::optional<std::string_view> sep = std::nullopt);

std::string local(std::string_view here = "", const Table& titles = {}, const std::optional<Table>& ids = std::nullopt);
std::string local_text(std::string_view here = "");

}  // namespace corvale::nav
