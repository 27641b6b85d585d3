/*
 * Converts between bytes and base64 text by packing 24 bits at a time into an integer, as three
 * bytes on one side and four 6-bit letters on the other. Both directions use the one alphabet
 * string, where a letter's position is its value.
 */
#include "app/base/base64.h"

#include <cstdint>

namespace corvale::base64 {
namespace {

constexpr std::string_view ALPHABET = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int value_of(char c) {
  std::size_t at = ALPHABET.find(c);
  return at == std::string_view::npos ? -1 : static_cast<int>(at);
}

bool is_space(char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t'; }

}  // namespace

std::string encode(std::string_view bytes) {
  std::string out;
  // Rounds up to whole groups: 4 bytes give (4 + 2) / 3 * 4 = 8 letters.
  out.reserve((bytes.size() + 2) / 3 * 4);
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    // The cast to unsigned char keeps a byte of 0x80 or more from being sign-extended over the
    // rest of the group.
    std::uint32_t group = static_cast<unsigned char>(bytes[i]) << 16;
    if (i + 1 < bytes.size()) group |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    if (i + 2 < bytes.size()) group |= static_cast<unsigned char>(bytes[i + 2]);
    out += ALPHABET[(group >> 18) & 63];
    out += ALPHABET[(group >> 12) & 63];
    out += i + 1 < bytes.size() ? ALPHABET[(group >> 6) & 63] : '=';
    out += i + 2 < bytes.size() ? ALPHABET[group & 63] : '=';
  }
  return out;
}

std::optional<std::string> decode(std::string_view text) {
  std::string out;
  out.reserve(text.size() / 4 * 3);
  std::uint32_t group = 0;
  int filled = 0;
  int padding = 0;
  for (char c : text) {
    if (is_space(c)) continue;
    if (c == '=') {
      ++padding;
      continue;
    }
    int value = value_of(c);
    if (value < 0 || padding > 0) return std::nullopt;  // a letter after padding is not base64
    group = (group << 6) | static_cast<std::uint32_t>(value);
    if (++filled == 4) {
      out += static_cast<char>((group >> 16) & 0xFF);
      out += static_cast<char>((group >> 8) & 0xFF);
      out += static_cast<char>(group & 0xFF);
      group = 0;
      filled = 0;
    }
  }
  // A final group of 2 or 3 letters carries 1 or 2 bytes; 1 letter carries none.
  if (filled == 1 || padding > 2 || (padding > 0 && filled + padding != 4)) return std::nullopt;
  // Two letters hold 12 bits, of which the low 4 are filler: "TQ" is 19 and 16, so 1232, and 1232
  // >> 4 = 77, the letter M.
  if (filled == 2) out += static_cast<char>((group >> 4) & 0xFF);
  // Three letters hold 18 bits: two bytes and 2 bits of filler.
  if (filled == 3) {
    out += static_cast<char>((group >> 10) & 0xFF);
    out += static_cast<char>((group >> 2) & 0xFF);
  }
  return out;
}

}  // namespace corvale::base64
