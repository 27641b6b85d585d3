/*
 * Writes a Json value by walking it recursively and appending to one string, and checks text for
 * well-formed UTF-8. compact(), spaced() and script_safe() differ only in the Format they hand to
 * write(), which runs a Writer from depth 0. Writer comes back to value() for nested items, and
 * keys and string values share append_string(). That function and is_utf8() both rely on
 * next_code_point(), so they agree on which bytes are malformed. Malformed text does not fail a
 * write: it goes out as U+FFFD.
 */
#include "app/base/json_text.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "app/base/num_text.h"

namespace corvale::json_text {
namespace {

constexpr char kHex[] = "0123456789abcdef";

void append_u_escape(std::string& out, std::uint32_t unit) {
  out += "\\u";
  out += kHex[(unit >> 12) & 0xF];
  out += kHex[(unit >> 8) & 0xF];
  out += kHex[(unit >> 4) & 0xF];
  out += kHex[unit & 0xF];
}

// Reads one UTF-8 sequence at s[i]; a malformed one reads as U+FFFD and consumes one byte.
std::uint32_t next_code_point(std::string_view s, std::size_t& i) {
  auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char lead = byte(i);
  // The top bits of the lead byte give the length: 0xC3 starts with 110, so 2. A stray
  // continuation byte gives 0.
  int length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 0;
  if (length == 0 || i + length > s.size()) {
    ++i;
    return 0xFFFD;
  }
  // Keeps the lead's payload bits. For C3 A9 the mask is 0x1F, leaving 3; the loop then makes (3
  // << 6) | 0x29 = 0xE9.
  std::uint32_t cp = length == 1 ? lead : lead & (0xFF >> (length + 1));
  for (int k = 1; k < length; ++k) {
    unsigned char c = byte(i + k);
    // Only the lead is consumed, so the byte that broke the sequence is read again on its own: in
    // C3 41 the "A" survives.
    if ((c & 0xC0) != 0x80) {
      ++i;
      return 0xFFFD;
    }
    cp = (cp << 6) | (c & 0x3F);
  }
  // The smallest code point that needs each length. C0 80 decodes to 0, below 0x80, and is refused
  // as overlong.
  static constexpr std::uint32_t kMinimum[] = {0, 0, 0x80, 0x800, 0x10000};
  if (cp < kMinimum[length] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
    ++i;
    return 0xFFFD;
  }
  i += length;
  return cp;
}

void append_string(std::string& out, std::string_view s, const Format& format) {
  out += '"';
  for (std::size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      ++i;
      // Each `continue` here goes on with the for loop, skipping the checks below the switch.
      switch (c) {
        case '"': out += "\\\""; continue;
        case '\\': out += "\\\\"; continue;
        case '\n': out += "\\n"; continue;
        case '\r': out += "\\r"; continue;
        case '\t': out += "\\t"; continue;
        case '\b': out += "\\b"; continue;
        case '\f': out += "\\f"; continue;
        default: break;
      }
      bool unsafe_in_script = format.script_safe && (c == '<' || c == '>' || c == '&');
      if (c < 0x20 || (format.ascii && c == 0x7F) || unsafe_in_script) {
        append_u_escape(out, c);
      } else {
        out += static_cast<char>(c);
      }
      continue;
    }
    std::size_t start = i;
    std::uint32_t cp = next_code_point(s, i);
    if (!format.ascii) {
      // The consumed length tells a malformed byte, which is replaced, from a real U+FFFD, which
      // is copied like other characters.
      if (cp == 0xFFFD && i - start == 1) {
        out += "\xEF\xBF\xBD";
      } else {
        out.append(s.substr(start, i - start));
      }
    } else if (cp >= 0x10000) {
      // U+1F600 leaves 0xF600: the high ten bits give D83D, the low ten DE00.
      cp -= 0x10000;
      append_u_escape(out, 0xD800 + (cp >> 10));
      append_u_escape(out, 0xDC00 + (cp & 0x3FF));
    } else {
      append_u_escape(out, cp);
    }
  }
  out += '"';
}

// Holds references to the output and the format, so both must outlive it.
class Writer {
 public:
  Writer(std::string& out, const Format& format) : out_(out), format_(format) {
    item_separator_ = format.indent >= 0 ? "," : format.spaced ? ", " : ",";
    key_separator_ = format.indent >= 0 || format.spaced ? ": " : ":";
  }

  void value(const Json& v, int depth) {
    switch (v.type()) {
      case Json::value_t::object: object(v, depth); break;
      case Json::value_t::array: array(v, depth); break;
      case Json::value_t::string: append_string(out_, v.get_ref<const std::string&>(), format_); break;
      case Json::value_t::boolean: out_ += v.get<bool>() ? "true" : "false"; break;
      // Signed and unsigned stay apart so that values above the signed 64-bit maximum keep their
      // digits.
      case Json::value_t::number_integer: out_ += std::to_string(v.get<std::int64_t>()); break;
      case Json::value_t::number_unsigned: out_ += std::to_string(v.get<std::uint64_t>()); break;
      case Json::value_t::number_float: {
        double x = v.get<double>();
        out_ += std::isfinite(x) ? num_text::real_to_text(x) : "null";
        break;
      }
      case Json::value_t::null:
      case Json::value_t::discarded:
      case Json::value_t::binary: out_ += "null"; break;
    }
  }

 private:
  // Does nothing in the one-line forms, so object() and array() can call it without asking.
  void newline(int depth) {
    if (format_.indent < 0) return;
    out_ += '\n';
    out_.append(static_cast<std::size_t>(depth * format_.indent), ' ');
  }

  void object(const Json& v, int depth) {
    if (v.empty()) {
      out_ += "{}";
      return;
    }
    // Pointers into the value let the keys be sorted without copying members or touching the
    // value's own order.
    std::vector<std::pair<const std::string*, const Json*>> items;
    items.reserve(v.size());
    for (auto it = v.begin(); it != v.end(); ++it) items.emplace_back(&it.key(), &it.value());
    if (format_.sort_keys) {
      // Strings compare as unsigned bytes, which for UTF-8 is the same as code-point order.
      std::stable_sort(items.begin(), items.end(), [](const auto& a, const auto& b) { return *a.first < *b.first; });
    }
    out_ += '{';
    bool first = true;
    for (const auto& [key, item] : items) {
      if (!first) out_ += item_separator_;
      first = false;
      newline(depth + 1);
      append_string(out_, *key, format_);
      out_ += key_separator_;
      value(*item, depth + 1);
    }
    newline(depth);
    out_ += '}';
  }

  void array(const Json& v, int depth) {
    if (v.empty()) {
      out_ += "[]";
      return;
    }
    out_ += '[';
    bool first = true;
    for (const Json& item : v) {
      if (!first) out_ += item_separator_;
      first = false;
      newline(depth + 1);
      value(item, depth + 1);
    }
    newline(depth);
    out_ += ']';
  }

  std::string& out_;
  const Format& format_;
  const char* item_separator_;
  const char* key_separator_;
};

}  // namespace

std::string write(const Json& value, const Format& format) {
  std::string out;
  Writer(out, format).value(value, 0);
  return out;
}

std::string compact(const Json& value) { return write(value); }

std::string spaced(const Json& value) { return write(value, {.spaced = true}); }

std::string script_safe(const Json& value) { return write(value, {.script_safe = true}); }

// Follows the same rule as a real inside a value, so both spell a number alike.
std::string real(double x) { return std::isfinite(x) ? num_text::real_to_text(x) : "null"; }

bool is_utf8(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    std::size_t start = i;
    // A malformed sequence reads as U+FFFD of one byte; a real U+FFFD takes three.
    if (next_code_point(text, i) == 0xFFFD && i - start == 1) return false;
  }
  return true;
}

}  // namespace corvale::json_text
