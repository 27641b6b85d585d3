// The readiness of a recording: the work areas it names and its positions, read the way
// assess wants them. Database errors reach the caller.
#pragma once

#include <string>

#include "app/insight/readiness.h"
#include "app/store/record_store.h"

namespace corvale::readiness {

// Every positioned sample of `core` ("" for every robot) and the work areas the samples name,
// assessed with `cell_size`. The positions are streamed twice within one read snapshot, so
// rows recorded meanwhile count in both passes or in neither.
Readiness assess_recording(storage::SampleReads& store, const std::string& core, double cell_size);

}  // namespace corvale::readiness
