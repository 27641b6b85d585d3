// Which way every zone of a yard stripes now, and whether the zones line up: each work area's
// stripe setting read from the robot (one read per zone, nothing written), turned into a stripe
// bearing by the zone's learned constant, and grouped by whole degree. The caller holds the
// editor exclusively for the call; a zone that cannot be read is left out, one the robot answers
// for another zone is listed as untrusted. Keeps nothing between calls.
#pragma once

#include "app/base/json.h"
#include "terrasculpt/editor.h"

namespace stripeway {

using corvale::Json;

// {"headings": groups of {"compass": bucket 0..179 or null, "areas", "count"} (buckets in text
// order, the zones without constant last), "areas": zone entries {"id", "name", "heading",
// "compass", "calibrated"} sorted by name in Unicode lower case, "distinct", "aligned",
// "untrusted": ids in map order}. A stored constant that is no number throws ConversionError,
// one that makes the bearing not finite or a name that is no text corvale::ValueError.
Json survey(terrasculpt::Editor& editor, const Json& map_data, const Json& offsets = nullptr);

}  // namespace stripeway
