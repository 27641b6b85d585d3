// Named reads of where the map's origin lies: the south-west corner, newest time and newest id
// of a core's positioned rows (latitude and rtk_status), over the whole recording from the
// position indexes, or over the rows added after an id or a time. A serial of "" or none is
// every robot; committed rows only; database errors reach the caller.
#pragma once

#include <cstdint>
#include <optional>

#include "app/store/record_store.h"

namespace corvale::storage::reads {

// Each part absent when no row has it.
struct PositionedExtent {
  std::optional<double> lat;  // the lowest latitude
  std::optional<double> lon;  // the lowest longitude
  std::optional<double> newest_ts;
  std::optional<std::int64_t> newest_id;
};

// Over every positioned row of the core, in one snapshot (a row committed meanwhile is in all
// parts or in none), a seek per robot on the position indexes instead of a walk over the recording.
PositionedExtent whole_positioned_extent(SampleReads& store, const Serial& serial);
// Over the core's positioned rows with an id above `after_id`: the rows added since a last look,
// whatever their time, so rows another robot's recorder commits late are still seen.
PositionedExtent positioned_extent_after_id(SampleReads& store, const Serial& serial, std::int64_t after_id);
// Over the core's positioned rows newer than `after_ts`: for a last look that kept no id.
PositionedExtent positioned_extent_after_ts(SampleReads& store, const Serial& serial, double after_ts);

}  // namespace corvale::storage::reads
