/*
 * Trims, changes case and compares by byte arithmetic on fixed ASCII ranges, without calling the
 * locale-dependent C functions. The two case functions and the comparison share the same per-byte
 * helpers, so they agree on what a letter is.
 */
#include "app/base/ascii_text.h"

#include <algorithm>

namespace corvale::ascii_text {
namespace {

char lower_byte(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

char upper_byte(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

}  // namespace

bool is_space(char c) { return SPACE.find(c) != std::string_view::npos; }

std::string_view trim(std::string_view text) {
  const std::size_t first = text.find_first_not_of(SPACE);
  if (first == std::string_view::npos) return text.substr(text.size());
  // For "  ab " the first kept byte is at 2 and the last at 3, giving a length of 2.
  return text.substr(first, text.find_last_not_of(SPACE) - first + 1);
}

std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = lower_byte(c);
  return out;
}

std::string upper(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = upper_byte(c);
  return out;
}

bool equal_ignoring_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return lower_byte(x) == lower_byte(y); });
}

}  // namespace corvale::ascii_text
