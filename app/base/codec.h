// Robot payloads: zlib-compressed JSON (firmware 3.9.0 and later) or plain JSON, told
// apart by trying. Also the raw zlib helpers the store uses for kept payloads and routes.
// Pure functions, safe from any thread.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "app/base/json.h"

namespace corvale::codec {

// A stream that inflates to more than this is treated as not zlib: a few kilobytes of
// crafted input on the LAN broker or in a replay file must not exhaust memory.
inline constexpr std::size_t MAX_INFLATED_BYTES = 64u << 20;

// The payload as JSON: inflated and parsed when it is a zlib stream of UTF-8 JSON,
// else parsed as it stands. Throws ValueError
// "payload is neither zlib nor plaintext JSON: {parser message}" when neither works.
Json decode(std::string_view payload);

// The robot's compressed form: compact JSON, non-ASCII escaped, zlib at level 6.
std::string compress(const Json& object);

// One complete zlib stream inflated, or absent when the bytes are not one or would
// inflate past `max_bytes`. Bytes after the end of the stream are ignored.
std::optional<std::string> inflate(std::string_view bytes, std::size_t max_bytes = MAX_INFLATED_BYTES);

// A zlib stream (header and Adler-32 trailer included) of `bytes` at `level`.
std::string deflate(std::string_view bytes, int level = 6);

}  // namespace corvale::codec
