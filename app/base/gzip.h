// gzip streams (RFC 1952) through zlib, for files and answers other programs read: the map
// cache files and compressed HTTP answers. Pure functions, safe from any thread.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace corvale::gzip {

// A complete gzip stream of `bytes` at zlib `level` (1 fastest .. 9 smallest).
std::string compress(std::string_view bytes, int level = 6);

// The content of one gzip stream, or absent when the bytes are not one or would grow past
// `max_bytes` (a damaged file must not exhaust memory).
std::optional<std::string> decompress(std::string_view bytes, std::size_t max_bytes);

}  // namespace corvale::gzip
