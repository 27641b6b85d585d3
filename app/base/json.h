// The JSON value type of the whole program. Key order is insertion order everywhere,
// because compact JSON text is hashed and compressed and must come out the same each time.
#pragma once

#include <string>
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

// Whether a stored value counts as true the way a manifest or result file means it: false, 0,
// "", null and empty containers do not.
inline bool truthy(const Json& value) {
  if (value.is_boolean()) return value.get<bool>();
  if (value.is_number()) return value.get<double>() != 0.0;
  if (value.is_string()) return !value.get<std::string>().empty();
  if (value.is_null()) return false;
  return !value.empty();
}

}  // namespace corvale
