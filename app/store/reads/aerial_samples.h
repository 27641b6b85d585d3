// Named reads behind the yard's frame on the Earth: the moments and extents of the positions
// (latitude and longitude) a selection picks, in single aggregate passes that never bring rows
// into memory. Through a QueryFn, so a test can watch each statement; committed rows only;
// database errors reach the caller.
#pragma once

#include <string>

#include "app/store/query_fn.h"

namespace corvale::storage::reads {

// Which positions a frame is fitted from: a condition (empty or beginning " AND ") and its
// parameters. The held frames keep the condition text in their file and trust an entry only when
// its text is one of the two built here, so changing this text refits every held frame once.
struct FrameSelection {
  std::string where;
  Params params;
};

// Every robot's positions when `serial` is absent, else those of the serial (matched with IS,
// so "" is the rows without one).
FrameSelection frame_selection(const Serial& serial);
// The RTK-fixed positions among those of `selection`.
FrameSelection fixed_only(const FrameSelection& selection);

// {n, mlat, sqlat, mlon, sqlon}: the count and the means of each axis and of its square.
Rows frame_moments(const QueryFn& query, const FrameSelection& selection);
// {n, s, nn, w, e}: the count and extent of the positions inside the given latitude and
// longitude ranges (ends included).
Rows frame_extent_within(const QueryFn& query, const FrameSelection& selection, double lat0, double lat1, double lon0,
                         double lon1);
// {n, s, nn, w, e, t}: the count, extent and newest time of the positions newer than `after_ts`.
Rows frame_extent_after(const QueryFn& query, const FrameSelection& selection, double after_ts);
// {t}: the newest time of the positions.
Rows frame_newest_ts(const QueryFn& query, const FrameSelection& selection);

}  // namespace corvale::storage::reads
