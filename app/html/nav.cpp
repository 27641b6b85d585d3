/*
 * Builds the row of page links in two forms: links for the icon pills and text for plain words.
 * Both walk ITEMS in its fixed order and skip an entry whose key the given path table lacks, so
 * the caller's table decides what appears but not where. local and local_text are the same two
 * with LOCAL_PATHS filled in.
 */
#include "app/html/nav.h"

#include <algorithm>

#include "app/html/html_text.h"

namespace corvale::nav {
namespace {

// The result views the string inside the table, so it must not outlive that entry. A missing key
// and an empty value look the same to callers.
std::string_view lookup(const Table& table, std::string_view key) {
  auto found = table.find(key);
  return found == table.end() ? std::string_view() : std::string_view(found->second);
}

bool new_tab(std::string_view key) { return std::find(NEW_TAB.begin(), NEW_TAB.end(), key) != NEW_TAB.end(); }

std::string attribute(std::string_view name, std::string_view value) {
  return " " + std::string(name) + "=\"" + html_text::escape(value) + "\"";
}

// The override applies only on the entry's own page: the map entry reads "Map" there and "Back to
// the map" elsewhere.
std::string label_of(const Item& item, std::string_view here) {
  std::string_view own = item.key == here ? lookup(HERE_LABELS, item.key) : std::string_view();
  return html_text::escape(own.empty() ? item.label : own);
}

// item.icon goes in unescaped because it is SVG markup from ITEMS; currentColor makes the strokes
// follow the link's text colour.
std::string icon(const Item& item) {
  return "<svg class=\"navicon\" width=\"16\" height=\"16\" viewBox=\"0 0 16 16\" fill=\"none\" "
         "stroke=\"currentColor\" stroke-width=\"1.4\" stroke-linecap=\"round\" stroke-linejoin=\"round\" "
         "aria-hidden=\"true\" focusable=\"false\">" +
         std::string(item.icon) + "</svg>";
}

// The address, and a new tab for the entries that open in one.
std::string target(const Item& item, std::string_view href) {
  std::string attributes = attribute("href", href);
  // noopener keeps the opened page from reaching this one through window.opener.
  if (new_tab(item.key)) attributes += " target=\"_blank\" rel=\"noopener\"";
  return attributes;
}

}  // namespace

std::string links(const Table& paths, std::string_view here, const Table& titles, const std::optional<Table>& ids) {
  // A given table replaces IDS outright and is not merged with it, so passing an empty one drops
  // the default ids.
  const Table& id_table = ids ? *ids : IDS;
  std::string row;
  for (const Item& item : ITEMS) {
    auto path = paths.find(item.key);
    if (path == paths.end()) continue;
    std::string tag = "<a";
    if (std::string_view id = lookup(id_table, item.key); !id.empty()) tag += attribute("id", id);
    tag += " class=\"navlink\"" + target(item, path->second);
    if (item.key == here) tag += " aria-current=\"page\" data-here=\"1\"";
    if (std::string_view title = lookup(titles, item.key); !title.empty()) tag += attribute("title", title);
    if (!row.empty()) row += "\n";
    row += tag + ">" + icon(item) + "<span>" + label_of(item, here) + "</span></a>";
  }
  return row;
}

std::string text(const Table& paths, std::string_view here, std::optional<std::string_view> sep) {
  // A separator given as an empty string is kept; only an absent one brings in the dot.
  std::string separator(sep.value_or("<span class=\"sep\" aria-hidden=\"true\">\u00b7</span>"));
  std::string row;
  bool first = true;
  for (const Item& item : ITEMS) {
    auto path = paths.find(item.key);
    if (path == paths.end()) continue;
    if (!first) row += separator;
    first = false;
    // The current entry gets no anchor here, so its path only decides that it appears.
    if (item.key == here) {
      row += "<span aria-current=\"page\" data-here=\"1\">" + label_of(item, here) + "</span>";
    } else {
      row += "<a" + target(item, path->second) + ">" + label_of(item, here) + "</a>";
    }
  }
  return row;
}

std::string local(std::string_view here, const Table& titles, const std::optional<Table>& ids) {
  return links(LOCAL_PATHS, here, titles, ids);
}

std::string local_text(std::string_view here) { return text(LOCAL_PATHS, here); }

}  // namespace corvale::nav
