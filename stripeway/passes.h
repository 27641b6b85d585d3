// The passes the service runs over one robot's zones: every selected zone pointed at the current
// direction through its own learned constant (the master zone one step ahead), and recorded
// angles written back. Every zone goes through sync_area, so each counts only after its
// read-back; a failed zone never stops the pass. Commands go out one at a time on the caller's
// thread through the editor handed in, which the caller holds exclusively for the whole pass.
#pragma once

#include "app/base/json.h"
#include "terrasculpt/editor.h"

namespace stripeway {

using corvale::Json;

// Each zone of `area_ids`, in order, set to the heading that lays its stripes at `bearing`
// (route_for_measured of its constant, to the whole degree, halves to even); a zone without a
// constant is skipped "not calibrated yet" with nothing sent. The report of `bearing` with
// "bearing" = canon(bearing) appended. A zone id that is no whole number, or a constant that
// is no number, throws ConversionError; zones before it stay written.
Json sync_measured(terrasculpt::Editor& editor, const Json& offsets, const Json& area_ids, const Json& bearing);

// The followers (`area_ids` without the master) at `heading`, then the master zone at
// `next_heading` (or `heading` when null), written even when it is not among `area_ids`. One
// report: the followers' with the master's results appended and the counts added. `master` 0,
// null or false means none: one pass at `heading`. Ids are converted before anything is sent.
Json sync_all(terrasculpt::Editor& editor, const Json& offsets, const Json& area_ids, const Json& heading,
              const Json& next_heading = nullptr, const Json& master = 0);

// Each recorded angle (zone id text -> heading) written back in stored order; the results. A
// key or angle that does not convert throws at that entry.
Json restore_all(terrasculpt::Editor& editor, const Json& originals);

}  // namespace stripeway
