// How the map pipeline reads positioned samples, a bounded page at a time and each page row by
// row as SQLite reads it, so that no row is dropped or read twice, no page is held as a list,
// and rows another robot's recorder commits late are still folded. Each page comes sorted by
// (ts, id). Database errors reach the caller.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>

#include "app/mapping/mapping_view.h"
#include "app/store/reads/map_samples.h"
#include "app/store/record_store.h"

namespace corvale::mapping {

// The rows a view draws: positioned (latitude and rtk_status), and of its serial, session
// and window when given.
using Filter = storage::reads::SampleFilter;
Filter filter_of(const View& view);

// Where the pipeline's own columns sit in every page (after MAP_COLUMNS: ts at 31, id at 32,
// serial at 33).
inline constexpr std::size_t TS_COLUMN = 31;
inline constexpr std::size_t ID_COLUMN = 32;
inline constexpr std::size_t SERIAL_COLUMN = 33;

// A page read row by row: `row` gets each row as it is read, `page_end` runs after each page
// with the number of rows it had.
struct PageReader {
  std::function<void(const storage::RowView& row)> row;
  std::function<void(std::int64_t rows)> page_end;
};

// Every row with an id up to `bound`, in (ts, id) order, `limit` rows a page. A keyset walk,
// so rows sharing a page's last time stamp are neither dropped nor read twice; `bound`, the
// newest id when the build started, leaves rows committed meanwhile to the next fold. Returns
// the number of rows read. `on_read` gets the seconds each page took, its rows' handling included.
std::int64_t read_history(storage::RecordStore& store, const Filter& filter, std::int64_t bound, std::int64_t limit,
                          const PageReader& reader, const std::function<void(double seconds)>& on_read = {});

// Every row with an id above `after_id` whatever its time (another robot's recorder may commit
// rows older than those already folded), `limit` rows a page by id, each page sorted by
// (ts, id). Returns the newest id read (after_id when none).
std::int64_t read_newer(storage::RecordStore& store, const Filter& filter, std::int64_t after_id, std::int64_t limit,
                        const PageReader& reader, const std::function<void(double seconds)>& on_read = {});

}  // namespace corvale::mapping
