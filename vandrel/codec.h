// The payload rule on the robot's cloud topics: zlib-compressed compact JSON for firmware
// 3.9.0 and later, plain JSON before, told apart on receipt by trying. The rules are those of
// the program's own payload codec and robot conventions, which this module reuses under the
// names callers of the cloud client know. Pure functions, safe from any thread.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "app/base/json.h"
#include "app/base/protocol.h"

namespace vandrel::codec {

using Version = corvale::protocol::Firmware;  // (major, minor, patch), compared in order

inline constexpr Version MIN_ZLIB_VERSION = corvale::protocol::FIRST_COMPRESSED_FIRMWARE;
// After the first byte 0x78, the second bytes of a zlib header that mark compressed data.
inline constexpr std::array<unsigned char, 4> ZLIB_SECOND_BYTES = {0x01, 0x5E, 0x9C, 0xDA};

bool is_zlib_compressed(std::string_view data);
// Inflated JSON when the bytes are a zlib stream of JSON, else the bytes as JSON; throws
// corvale::ValueError when neither parses.
corvale::Json decode_mqtt_payload(std::string_view raw);
// Compact JSON, non-ASCII escaped, zlib at the default level.
std::string encode_mqtt_payload(const corvale::Json& object);
// "3.9.51" gives (3, 9, 51); anything but three whole numbers gives absent.
std::optional<Version> parse_version(std::string_view text);
// Unknown firmware gets plain JSON; 3.9.0 and later get zlib.
bool should_compress(const std::optional<Version>& version);
// One command's bytes for a robot of `version`, by the rule above: what every sender of
// the cloud side puts on a command topic.
std::string encode_command(const std::optional<Version>& version, const corvale::Json& payload);

}  // namespace vandrel::codec
