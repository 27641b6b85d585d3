/*
 * Applies Unicode rules by decoding UTF-8 into ICU's UTF-16 strings, working there and encoding
 * the result again. Loops over such a string move by whole code points, since one character may
 * fill two units. Cutting a prefix is the exception: it counts directly on the UTF-8 bytes.
 */
#include "app/base/unicode.h"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

namespace corvale::unicode {
namespace {

icu::UnicodeString from_utf8(std::string_view text) {
  return icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())));
}

std::string to_utf8(const icu::UnicodeString& text) {
  std::string out;
  text.toUTF8String(out);
  return out;
}

// White space as the Unicode White_Space property has it, plus the four information
// separators (U+001C..U+001F) that scripting languages also split on.
bool is_space(UChar32 c) { return u_isUWhiteSpace(c) || (c >= 0x1C && c <= 0x1F); }

}  // namespace

std::string fold_case(std::string_view text) { return to_utf8(from_utf8(text).foldCase(U_FOLD_CASE_DEFAULT)); }

std::string lower_case(std::string_view text) { return to_utf8(from_utf8(text).toLower(icu::Locale::getRoot())); }

std::string squeeze_spaces(std::string_view text) {
  icu::UnicodeString in = from_utf8(text);
  icu::UnicodeString out;
  bool pending_space = false;
  for (std::int32_t i = 0; i < in.length(); i = in.moveIndex32(i, 1)) {
    UChar32 c = in.char32At(i);
    if (is_space(c)) {
      // A space is only noted here and written before the next visible character, so leading and
      // trailing runs vanish: "  a \t b " becomes "a b".
      pending_space = !out.isEmpty();
      continue;
    }
    if (pending_space) out.append(static_cast<UChar>(' '));
    pending_space = false;
    out.append(c);
  }
  return to_utf8(out);
}

std::string trim(std::string_view text) {
  icu::UnicodeString in = from_utf8(text);
  std::int32_t start = 0;
  std::int32_t end = in.length();
  while (start < end && is_space(in.char32At(start))) start = in.moveIndex32(start, 1);
  while (end > start) {
    std::int32_t before = in.moveIndex32(end, -1);
    if (!is_space(in.char32At(before))) break;
    end = before;
  }
  // The substring borrows the buffer of `in`, which lives until the conversion is done.
  return to_utf8(in.tempSubStringBetween(start, end));
}

std::size_t length(std::string_view text) { return static_cast<std::size_t>(from_utf8(text).countChar32()); }

std::string prefix(std::string_view text, std::size_t n) {
  std::size_t chars = 0;
  for (std::size_t at = 0; at < text.size(); ++at) {
    // UTF-8 continuation bytes have the form 10xxxxxx; any other byte begins a character. For
    // "aéb" and n = 2, the third start is at byte 3, so the first three bytes are returned.
    const bool starts_a_character = (static_cast<unsigned char>(text[at]) & 0xC0) != 0x80;
    if (starts_a_character && chars++ == n) return std::string(text.substr(0, at));
  }
  return std::string(text);
}

}  // namespace corvale::unicode
