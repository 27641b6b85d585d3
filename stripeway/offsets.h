// The learned zone constants a caller hands in: a record from zone id to the zone's constant in
// degrees. Settings keep them in JSON, whose record keys are texts, so a zone is found under its
// id's decimal text ("12"). Pure functions, safe from any thread.
#pragma once

#include <cstdint>
#include <optional>

#include "app/base/json.h"

namespace stripeway {

using corvale::Json;

// The value stored for zone `id` (null when `offsets` is no record or holds none for it).
const Json& offset_entry(const Json& offsets, std::int64_t id);

// The zone's constant as a real, absent when none is stored or it is null; a stored value that
// is no number throws ConversionError.
std::optional<double> zone_constant(const Json& offsets, std::int64_t id);

}  // namespace stripeway
