/*
 * Builds topic names, encodes and decodes payloads and judges replies, keeping no state but one
 * random generator per thread. The functions chain: the version from firmware_of() feeds
 * compresses(), whose answer is the flag encode_command() takes. Incoming bytes go through
 * decode_payload(), and its result suits is_reply_to() and then reply_succeeded().
 */
#include "app/base/protocol.h"

#include <algorithm>
#include <cstdio>
#include <random>

#include "app/base/codec.h"
#include "app/base/errors.h"
#include "app/base/json_text.h"

namespace corvale::protocol {

std::string command_topic(std::string_view serial, std::string_view command) {
  return std::string(TOPIC_ROOT) + "/" + std::string(serial) + "/app/" + std::string(command);
}

std::string device_topic(std::string_view serial, std::string_view leaf) {
  return std::string(TOPIC_ROOT) + "/" + std::string(serial) + "/device/" + std::string(leaf);
}

std::string reply_topic(std::string_view serial) { return device_topic(serial, LEAF_DATA_FEEDBACK); }

bool is_answered(std::string_view command) {
  return std::find(ANSWERED_COMMANDS.begin(), ANSWERED_COMMANDS.end(), command) != ANSWERED_COMMANDS.end();
}

std::optional<Firmware> parse_firmware(std::string_view text) {
  Firmware parts{};
  std::size_t index = 0;
  std::size_t start = 0;
  while (true) {
    std::size_t end = text.find('.', start);
    std::string_view part = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (index >= parts.size() || part.empty() || part.size() > 9) return std::nullopt;
    if (!std::all_of(part.begin(), part.end(), [](char c) { return c >= '0' && c <= '9'; })) return std::nullopt;
    parts[index++] = std::stoi(std::string(part));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  // Too few parts: "3.9" leaves index at 2.
  if (index != parts.size()) return std::nullopt;
  return parts;
}

std::optional<Firmware> firmware_of(const Json& status) {
  if (!status.is_object()) return std::nullopt;
  auto version = status.find("version");
  // A `version` that is present but unreadable gives no firmware; BodyVersionMsg is consulted only
  // when `version` is absent or null.
  if (version != status.end() && !version->is_null()) {
    return version->is_string() ? parse_firmware(version->get_ref<const std::string&>()) : std::nullopt;
  }
  auto body = status.find("BodyVersionMsg");
  if (body == status.end() || !body->is_object()) return std::nullopt;
  auto text = body->find("body_fw_version");
  if (text == body->end() || !text->is_string()) return std::nullopt;
  return parse_firmware(text->get_ref<const std::string&>());
}

bool compresses(Sender sender, const std::optional<Firmware>& firmware) {
  switch (sender) {
    case Sender::control_link:
    case Sender::lan_request:
      return true;
    case Sender::cloud_ask:
    case Sender::cloud_client:
      // Arrays compare part by part as numbers, so 3.10.0 counts as later than 3.9.0, which a text
      // comparison would get wrong.
      return firmware.has_value() && *firmware >= FIRST_COMPRESSED_FIRMWARE;
  }
  return true;
}

std::string encode_command(const Json& payload, bool compressed) {
  const Json& body = payload.is_null() ? Json::object() : payload;
  return compressed ? codec::compress(body) : json_text::compact(body);
}

std::optional<Json> decode_payload(std::string_view bytes) {
  try {
    return codec::decode(bytes);
  } catch (const ValueError&) {
    return std::nullopt;
  }
}

bool is_reply_to(const Json& reply, std::string_view command) {
  if (!reply.is_object()) return false;
  auto topic = reply.find("topic");
  return topic != reply.end() && topic->is_string() && topic->get_ref<const std::string&>() == command;
}

bool reply_succeeded(const Json& reply) {
  auto state = reply.find("state");
  if (state == reply.end() || state->is_null()) return true;
  // The number may be written 0 or 0.0, but the string "0" and the boolean false count as
  // failures.
  return state->is_number() && !state->is_boolean() && state->get<double>() == 0.0;
}

Json reply_envelope(std::string_view command, const Json& data, const Json& state, std::string_view msg) {
  return Json{{"topic", command}, {"state", state}, {"msg", msg}, {"data", data}};
}

std::string random_client_id(std::string_view prefix) {
  // One generator per thread needs no lock; each is seeded once, at that thread's first call.
  static thread_local std::mt19937 generator{std::random_device{}()};
  std::uniform_int_distribution<unsigned> digits(0, 0xFFFFFFFFu);
  // Eight digits and the terminating NUL; %08x pads with zeros, so 255 becomes 000000ff.
  char hex[9];
  std::snprintf(hex, sizeof hex, "%08x", digits(generator));
  return std::string(prefix) + hex;
}

std::string scan_client_id(double now) {
  auto seconds = static_cast<long long>(now);
  // The second modulo keeps the result in 0 to 99999 for negative times too: -1 gives 99999.
  // Nothing is padded, so 1700000123 gives the suffix 123.
  return std::string(CLIENT_PREFIX_SCAN) + std::to_string(((seconds % 100000) + 100000) % 100000);
}

}  // namespace corvale::protocol
