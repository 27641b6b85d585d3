/*
 * Both encoders walk the text byte by byte, one for HTML text and quoted attributes, the other for
 * query strings. Bytes of multi-byte UTF-8 characters pass through escape unchanged but become
 * percent triplets in query_quote.
 */
#include "app/html_text.h"

namespace corvale::html_text {

std::string escape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#x27;"; break;
      default: out += c;
    }
  }
  return out;
}

std::string query_quote(std::string_view text) {
  static constexpr char HEX[] = "0123456789ABCDEF";
  std::string out;
  for (char c : text) {
    // Unsigned, because a negative char would give an index outside HEX. The bytes C3 A9 become
    // %C3%A9.
    auto byte = static_cast<unsigned char>(c);
    bool kept = (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') || (byte >= '0' && byte <= '9') ||
                byte == '_' || byte == '.' || byte == '-' || byte == '~';
    if (kept) {
      out += c;
    } else if (byte == ' ') {
      // A real plus sign becomes %2B, so the two stay distinct.
      out += '+';
    } else {
      out += '%';
      out += HEX[byte >> 4];
      out += HEX[byte & 0x0f];
    }
  }
  return out;
}

}  // namespace corvale::html_text
