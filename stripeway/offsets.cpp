/*
 * Finds a zone's learned constant under its id's decimal text, keeping a zone without one apart
 * from a stored value that cannot be read.
 */
#include "stripeway/offsets.h"

#include <string>

#include "stripeway/loose.h"

namespace stripeway {

const Json& offset_entry(const Json& offsets, std::int64_t id) { return member_or_null(offsets, std::to_string(id)); }

std::optional<double> zone_constant(const Json& offsets, std::int64_t id) {
  const Json& value = offset_entry(offsets, id);
  // Tested first because real_or_throw refuses null, while a zone without a constant is no error.
  if (value.is_null()) return std::nullopt;
  return real_or_throw(value, "zone constant of area " + std::to_string(id));
}

}  // namespace stripeway
