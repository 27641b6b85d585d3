// Small readings of JSON values that the cloud's replies need: a value as plain text in a
// message, a value's truth, the "data" wrapper the cloud puts around most replies, and
// bytes of unknown encoding as text.
// Pure functions, safe from any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "app/base/json.h"

namespace vandrel {

using corvale::Json;

// Text as it stands, numbers and booleans as JSON writes them, null as "None".
std::string plain_text(const Json& value);

// False for null, false, zero, and empty texts, lists and objects; true otherwise.
bool truthy(const Json& value);

// The reply's "data" member when it is an object, else the reply itself.
const Json& data_or_top(const Json& reply);

// The text of `key` in `object` when it is a non-empty text, else absent.
std::optional<std::string> non_empty_text(const Json& object, std::string_view key);

// `bytes` as UTF-8 text, each byte that begins no well-formed sequence replaced by U+FFFD.
std::string lossy_utf8(std::string_view bytes);

}  // namespace vandrel
