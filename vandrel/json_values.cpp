/*
 * Reads JSON of uncertain shape and bytes of uncertain encoding, falling back to a default where
 * the shape does not fit. The functions share no state; lossy_utf8 walks its input with
 * sequence_length, which judges one sequence at a time.
 */
#include "vandrel/json_values.h"

#include "app/base/json_text.h"

namespace vandrel {

std::string plain_text(const Json& value) {
  // Returned without quotes, which the JSON writer below would add.
  if (value.is_string()) return value.get<std::string>();
  if (value.is_null()) return "None";
  return corvale::json_text::compact(value);
}

bool truthy(const Json& value) {
  if (value.is_boolean()) return value.get<bool>();
  if (value.is_number()) return value.get<double>() != 0.0;
  // Only the length counts, so the texts "false" and "0" are true.
  if (value.is_string()) return !value.get_ref<const std::string&>().empty();
  if (value.is_array() || value.is_object()) return !value.empty();
  return false;
}

// The result refers into `reply`, so it must not outlive it. A "data" that is null or a list gives
// the whole reply.
const Json& data_or_top(const Json& reply) {
  if (reply.is_object()) {
    auto data = reply.find("data");
    if (data != reply.end() && data->is_object()) return *data;
  }
  return reply;
}

std::optional<std::string> non_empty_text(const Json& object, std::string_view key) {
  if (!object.is_object()) return std::nullopt;
  auto found = object.find(key);
  if (found == object.end() || !found->is_string() || found->get_ref<const std::string&>().empty()) {
    return std::nullopt;
  }
  return found->get<std::string>();
}

namespace {

// The length of the well-formed UTF-8 sequence at the start of `bytes`, or 0. The ranges of
// the second byte rule out overlong forms, surrogates and values past U+10FFFF.
std::size_t sequence_length(std::string_view bytes) {
  // Plain char may be signed, and bytes from 0x80 up would then compare as negative. Callers must
  // pass at least one byte, as byte(0) is read unchecked.
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
  unsigned char lead = byte(0);
  if (lead < 0x80) return 1;
  std::size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
  unsigned char low = 0x80, high = 0xBF;
  if (lead < 0xC2 || lead > 0xF4) return 0;
  if (lead == 0xE0) low = 0xA0;
  if (lead == 0xED) high = 0x9F;
  if (lead == 0xF0) low = 0x90;
  if (lead == 0xF4) high = 0x8F;
  if (bytes.size() < 2 || byte(1) < low || byte(1) > high) return 0;
  for (std::size_t i = 2; i < length; ++i) {
    if (i >= bytes.size() || byte(i) < 0x80 || byte(i) > 0xBF) return 0;
  }
  return length;
}

}  // namespace

std::string lossy_utf8(std::string_view bytes) {
  std::string text;
  text.reserve(bytes.size());
  while (!bytes.empty()) {
    std::size_t length = sequence_length(bytes);
    if (length == 0) {
      text += "\xEF\xBF\xBD";
      // Skips a single byte, so valid text right after a broken sequence survives: E2 82 41 gives
      // two replacement characters and then "A".
      length = 1;
    } else {
      text.append(bytes.substr(0, length));
    }
    bytes.remove_prefix(length);
  }
  return text;
}

}  // namespace vandrel
