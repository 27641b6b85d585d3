// The one write of a zone's stripe setting, and the summary of a pass of such writes. The zone's
// mower settings are read, trusted, compared, written back whole with only the stripe setting
// replaced, and read back; the result counts as done (`ok`) only when the read-back is the
// zone's own, holds the wanted heading and nothing else changed. Only the editor's
// read_area_params and save_area_params are called, for head "mower", one at a time on the
// caller's thread; the caller holds the editor exclusively for the call.
#pragma once

#include "app/base/json.h"
#include "terrasculpt/editor.h"

namespace stripeway {

using corvale::Json;

// One zone set to `heading` (any value canon accepts). The result holds, in this order as they
// are filled: id, ok, was, now, unchanged, collateral, skipped, error. Every failure after the
// id's conversion ends up in `error` as "{kind}: {message}"; a zone id that is no whole number
// throws ConversionError before anything is read. A wanted heading that is not a number is
// never written. At most three robot commands: read, save, read-back.
Json sync_area(terrasculpt::Editor& editor, const Json& area_id, const Json& heading);

// The pass report of per-zone results: heading, last (both canon(last)), next (canon(nxt)),
// robotValue (to_robot(last)), areas (`rows` itself), changed, unchanged, skipped, failed, ok.
Json report(Json rows, const Json& last, const Json& nxt);

}  // namespace stripeway
