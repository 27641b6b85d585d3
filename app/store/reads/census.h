// Named reads that count and list what the recording holds, for the command line, the
// diagnostics report and the start-up checks. Committed rows only; database errors reach the
// caller.
#pragma once

#include <cstdint>

#include "app/store/record_store.h"

namespace corvale::storage::reads {

// The newest `limit` sessions {id, started_at, ended_at, transport, serial, note}, newest first.
Rows recent_sessions(SampleReads& store, std::int64_t limit);
// {kind, n}: the samples of each message kind, the most first.
Rows samples_by_kind(SampleReads& store);
// The samples with a latitude.
std::int64_t positioned_samples(SampleReads& store);
// {q, n}: the positioned samples of each fix quality, the most first.
Rows fix_qualities(SampleReads& store);
// Which positions an extent covers: those the map draws (an RTK status) or those with a fixed
// RTK solution (quality 4).
enum class Positions { drawn, fixed };
// {n, lat0, lat1, lon0, lon1}: the count and box of the samples with both coordinates, one row.
Rows position_extent(SampleReads& store, Positions which);

}  // namespace corvale::storage::reads
