// The JSON value type of the whole program. Key order is insertion order everywhere,
// because compact JSON text is hashed and compressed and must come out the same each time.
#pragma once

#include <string_view>

#include <nlohmann/json.hpp>

namespace corvale {

using Json = nlohmann::ordered_json;

// The member `key` of `value`, or null when `value` is not an object or has no such key.
inline const Json& member_or_null(const Json& value, std::string_view key) {
  static const Json null;
  if (!value.is_object()) return null;
  auto found = value.find(key);
  return found == value.end() ? null : *found;
}

}  // namespace corvale
