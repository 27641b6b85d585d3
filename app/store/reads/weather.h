// Named reads of the recorded weather: a station's rain readings. Committed rows only; database
// errors reach the caller.
#pragma once

#include <string>

#include "app/store/record_store.h"

namespace corvale::storage::reads {

// {ts, rain, units} of the station's readings after `since` with a rain figure, oldest first.
Rows rain_since(SampleReads& store, const std::string& station_id, double since);

}  // namespace corvale::storage::reads
