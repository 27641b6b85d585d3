/*
 * Finds the placeholders of a template and replaces them. next_mark scans for both fill and
 * placeholders: each call starts where the previous mark ended, and a start of npos ends the loop.
 * fill first pairs the marks with their values and adds up the final length, then copies template
 * text and values in turn into a string reserved once.
 */
#include "app/html/page_template.h"

#include <algorithm>
#include <utility>

#include "app/base/errors.h"

namespace corvale::page_template {
namespace {

// name views the template text, so a Mark must not outlive it.
struct Mark {
  std::size_t start = std::string_view::npos;  // of OPEN
  std::size_t end = 0;                         // one past CLOSE
  std::string_view name;
};

// The search for CLOSE begins after OPEN, so the two cannot share a character. An OPEN without a
// CLOSE throws, while a stray CLOSE outside a mark stays as plain text.
Mark next_mark(std::string_view text, std::size_t from) {
  Mark mark;
  std::size_t open = text.find(OPEN, from);
  if (open == std::string_view::npos) return mark;
  std::size_t close = text.find(CLOSE, open + OPEN.size());
  if (close == std::string_view::npos) throw ValueError("unclosed placeholder in a page template");
  mark.start = open;
  mark.end = close + CLOSE.size();
  mark.name = text.substr(open + OPEN.size(), close - open - OPEN.size());
  return mark;
}

// The value of a placeholder; a missing one is the caller's fault.
const std::string& value_of(const Values& values, std::string_view name) {
  auto value = values.find(name);
  if (value == values.end()) throw ValueError("no value for the page placeholder " + std::string(name));
  return value->second;
}

}  // namespace

std::string_view text(std::string_view name) {
  std::optional<std::string_view> found = find(name);
  if (!found) throw ValueError("no page file named " + std::string(name));
  return *found;
}

std::string fill(std::string_view template_text, const Values& values) {
  std::vector<std::pair<Mark, const std::string*>> filled;
  // Sized first: a page's data can be megabytes, and growing into it would hold the text twice.
  std::size_t size = template_text.size();
  for (Mark mark = next_mark(template_text, 0); mark.start != std::string_view::npos;
       mark = next_mark(template_text, mark.end)) {
    const std::string& value = value_of(values, mark.name);
    size += value.size();
    // For example "a [[%x%]] b" has 11 characters, and with x as "hello" the size is 11 + 5 - 7 =
    // 9.
    size -= mark.end - mark.start;
    // Keeping the address avoids a second copy of a large value; it stays valid because values is
    // not changed during the call.
    filled.emplace_back(mark, &value);
  }
  std::string out;
  out.reserve(size);
  std::size_t at = 0;
  for (const auto& [mark, value] : filled) {
    out.append(template_text.substr(at, mark.start - at));
    out.append(*value);
    at = mark.end;
  }
  // Copies the tail after the last mark; without marks, at is still 0 and this is the whole
  // template.
  out.append(template_text.substr(at));
  return out;
}

std::vector<std::string> placeholders(std::string_view template_text) {
  std::vector<std::string> found;
  for (Mark mark = next_mark(template_text, 0); mark.start != std::string_view::npos;
       mark = next_mark(template_text, mark.end)) {
    if (std::find(found.begin(), found.end(), mark.name) == found.end()) found.emplace_back(mark.name);
  }
  return found;
}

}  // namespace corvale::page_template
