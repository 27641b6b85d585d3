// Named reads of where the robots were: the newest robot-frame and Earth positions, the samples
// that place the yard map and the positioned samples the coverage and readiness read. Committed
// rows only; database errors reach the caller. A `core` of "" reads every robot; a `serial` of ""
// matches the rows without one.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "app/store/query_fn.h"

namespace corvale::storage::reads {

// The newest {ts, x, y, phi} with both x and y, of the robot when one is named, any age.
Rows newest_frame_position(const QueryFn& query, const Serial& serial);
// The newest {ts, latitude, longitude} with both coordinates.
Rows newest_earth_position(SampleReads& store, const std::string& serial);
// The newest `limit` {x, y, latitude, longitude} of fixed-RTK samples with both frames.
Rows frame_pairs(SampleReads& store, const std::string& core, std::int64_t limit);
// The latitude, longitude and ts of every sample that has all three, oldest first, handed to
// `each` as read.
void each_readiness_position(const EachRow& each_row, const std::string& core,
                             const std::function<void(double lat, double lon, double ts)>& each);
// The distinct work-area ids the samples name, in no set order.
Rows recorded_areas(SampleReads& store, const std::string& core);

// The filter of each_frame_row: a session and a serial when given (the serial matched with =).
struct FrameFilter {
  std::optional<std::int64_t> session;
  std::optional<std::string> serial;
};
// In the order committed (by id), or by time with the id breaking ties.
enum class FrameOrder { by_id, by_time };
// Every {x, y, rtk_status, rtk_sat_num, ts} with both x and y, handed to `each` as read.
void each_frame_row(const EachRow& each_row, const FrameFilter& filter, FrameOrder order, const RowFn& each);

}  // namespace corvale::storage::reads
