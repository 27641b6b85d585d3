/*
 * Applies the payload rule by forwarding to the program's shared codec and protocol modules; only
 * the header test is its own, and it judges by two bytes without inflating anything.
 */
#include "vandrel/codec.h"

#include <algorithm>

#include "app/base/codec.h"
#include "app/base/json_text.h"

namespace vandrel::codec {

namespace protocol = corvale::protocol;

bool is_zlib_compressed(std::string_view data) {
  if (data.size() < 2 || static_cast<unsigned char>(data[0]) != 0x78) return false;
  // The cast is needed where char is signed: 0x9C would otherwise be -100 and match no table
  // entry.
  auto second = static_cast<unsigned char>(data[1]);
  return std::find(ZLIB_SECOND_BYTES.begin(), ZLIB_SECOND_BYTES.end(), second) != ZLIB_SECOND_BYTES.end();
}

corvale::Json decode_mqtt_payload(std::string_view raw) { return corvale::codec::decode(raw); }

std::string encode_mqtt_payload(const corvale::Json& object) { return corvale::codec::compress(object); }

std::optional<Version> parse_version(std::string_view text) { return protocol::parse_firmware(text); }

bool should_compress(const std::optional<Version>& version) {
  return protocol::compresses(protocol::Sender::cloud_client, version);
}

std::string encode_command(const std::optional<Version>& version, const corvale::Json& payload) {
  return should_compress(version) ? encode_mqtt_payload(payload) : corvale::json_text::compact(payload);
}

}  // namespace vandrel::codec
