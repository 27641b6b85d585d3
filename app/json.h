// The JSON value type of the whole program. Key order is insertion order everywhere,
// because compact JSON text is hashed and compressed and must come out the same each time.
#pragma once

#include <nlohmann/json.hpp>

namespace corvale {

using Json = nlohmann::ordered_json;

}  // namespace corvale
