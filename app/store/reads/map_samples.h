// Named reads of the positioned samples the map is built from: the newest id of a view's rows,
// one page of its history in (ts, id) order, one page of the rows added after an id, the count a
// saved map cache is checked against, and the marks its data version is made of. The select list
// is the caller's own constant column names; committed rows only; database errors reach the caller.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "app/store/record_store.h"

namespace corvale::storage::reads {

// The rows a map view draws: positioned (latitude and rtk_status), and of its serial, session
// and window when given (a serial of "" is every robot).
struct SampleFilter {
  Serial serial{};
  std::optional<std::int64_t> session{};
  std::optional<double> since{};
  std::optional<double> until{};
};

// A statement and its parameters.
struct Statement {
  std::string text;
  Params params;
};

// The statements, exposed so tests and benchmarks can see how SQLite plans and runs them.
// {id} of the filter's newest row.
Statement newest_id_sql(const SampleFilter& filter);
// {columns..., id, serial} of the rows with an id up to `bound`, after the (ts, id) `after` when
// given, `limit` of them in (ts, id) order.
Statement page_sql(std::string_view columns, const SampleFilter& filter, std::int64_t bound,
                   std::optional<std::pair<double, std::int64_t>> after, std::int64_t limit);
// {columns..., id, serial} of the next `limit` rows by id above `after_id`, in id order.
Statement fold_sql(std::string_view columns, const SampleFilter& filter, std::int64_t after_id, std::int64_t limit);
// {n}: the samples with a latitude (of the serial) whose id is at most `last_id`.
Statement counted_history_sql(const Serial& serial, std::int64_t last_id);

// The newest id among the filter's rows, absent when it has none.
std::optional<std::int64_t> newest_positioned_id(SampleReads& store, const SampleFilter& filter);
// The rows of page_sql, each handed to `each` as read.
void each_page_row(SampleReads& store, std::string_view columns, const SampleFilter& filter, std::int64_t bound,
                   std::optional<std::pair<double, std::int64_t>> after, std::int64_t limit, const RowFn& each);
// The rows of fold_sql sorted by (ts, id), each handed to `each` as read: a page's worth at most
// is sorted, so rows another robot committed late still come in time order within their page.
void each_fold_row(SampleReads& store, std::string_view columns, const SampleFilter& filter, std::int64_t after_id,
                   std::int64_t limit, const RowFn& each);
// The count of counted_history_sql, absent without an answer.
std::optional<std::int64_t> counted_history(SampleReads& store, const Serial& serial, std::int64_t last_id);

// What the map data version is made of: the highest sample id and the newest stored map's time,
// each null when there is none (a null, not a 0, so an empty recording keeps its own version).
struct MapDataMarks {
  Value newest_sample_id;
  Value newest_map_ts;
};
MapDataMarks map_data_marks(SampleReads& store);

}  // namespace corvale::storage::reads
