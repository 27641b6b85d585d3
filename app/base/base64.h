// Base64 text of bytes (standard alphabet, "=" padding), both ways. Pure functions, safe
// from any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace corvale::base64 {

std::string encode(std::string_view bytes);

// The bytes `text` spells, or absent when it is not base64. White space (line breaks of
// wrapped text) is ignored; the padding may be left out.
std::optional<std::string> decode(std::string_view text);

}  // namespace corvale::base64
