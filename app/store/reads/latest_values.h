// Named reads of the newest values the recording holds: each column's newest reading, the
// newest sample time and id, and the rows added in an id range, for readers that keep the newest
// values and top them up as rows come. A `core` of "" reads every robot; committed rows only;
// database errors reach the caller.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/store/record_store.h"

namespace corvale::storage::reads {

// The newest {v, ts} of the column (the caller's constant) where it is set.
Rows newest_reading(SampleReads& store, const std::string& column, const std::string& core);
// The newest sample time, absent with none.
std::optional<double> newest_sample_ts(SampleReads& store, const std::string& core);
// The highest sample id, 0 with none.
std::int64_t top_sample_id(SampleReads& store);
// {ts, columns...} of the rows with ids in (after, upto], in no set order; the id range, not the
// robot's index, picks the rows.
Rows rows_in_id_range(SampleReads& store, const std::vector<std::string>& columns, const std::string& core,
                      std::int64_t after, std::int64_t upto);

}  // namespace corvale::storage::reads
