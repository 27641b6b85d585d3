// Named reads of the firmware and attachment columns: a core firmware's newest version, the
// newest row carrying a head type with its version, the head types really attached and the
// newest non-zero head type. A serial of "" matches the rows without one; committed rows only;
// database errors reach the caller.
#pragma once

#include <string>
#include <string_view>

#include "app/store/query_fn.h"

namespace corvale::storage::reads {

// The newest value of the firmware column since `since` (one column, the caller's constant).
Rows newest_firmware(const QueryFn& query, const std::string& serial, std::string_view column, double since);
// The newest {head_type, head_fw} since `since` with both set.
Rows newest_head_firmware(const QueryFn& query, const std::string& serial, double since);
// The distinct {head_type} since `since` of real heads (a type and a version that is not 0.0.0).
Rows real_head_types(const QueryFn& query, const std::string& serial, double since);
// The newest {head_fw} since `since` of a real head of this type.
Rows newest_real_head_firmware(const QueryFn& query, const std::string& serial, double since, const Value& head_type);
// The newest {head_type} that is set and not 0, any age (the serial matched as given).
Rows newest_head_type(const QueryFn& query, const std::string& serial);

}  // namespace corvale::storage::reads
