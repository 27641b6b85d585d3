/*
 * Pulls sample rows from the store page by page and hands them to the caller's PageReader as they
 * arrive, keeping just the figures needed to ask for the next page. Both walks share read_page and
 * end at a page shorter than the limit. The history walk resumes after the last row's time and id,
 * the newer walk above the largest id met.
 */
#include "app/mapping/mapping_reads.h"

#include <algorithm>
#include <chrono>

#include "app/mapping/mapping_rows.h"

namespace corvale::mapping {
namespace {

// Runs one page through the reader, answering its row count and the (ts, id) of its last row.
struct PageEnd {
  std::int64_t rows = 0;
  double ts = 0.0;
  std::int64_t id = 0;
  // Rows come sorted by time, so the last one need not hold the largest id: with ids 101, 103, 102
  // in time order, id ends at 102 and newest_id at 103. Resuming read_newer from 102 would read
  // 103 twice.
  std::int64_t newest_id = 0;
};

// `each_row` is one named read of a page, handed the function that takes its rows.
PageEnd read_page(const std::function<void(const storage::RowFn&)>& each_row, const PageReader& reader,
                  const std::function<void(double)>& on_read) {
  auto start = std::chrono::steady_clock::now();
  PageEnd end;
  each_row([&](const storage::RowView& row) {
    ++end.rows;
    end.ts = row.real_or(TS_COLUMN, 0.0);
    end.id = row.integer_or(ID_COLUMN, 0);
    end.newest_id = std::max(end.newest_id, end.id);
    reader.row(row);
  });
  // An empty page gets no page_end call but is still timed, and the time covers page_end's own
  // work.
  if (end.rows > 0 && reader.page_end) reader.page_end(end.rows);
  if (on_read) on_read(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  return end;
}

}  // namespace

Filter filter_of(const View& view) { return Filter{view.robot(), view.session, view.since, view.until}; }

std::int64_t read_history(storage::RecordStore& store, const Filter& filter, std::int64_t bound, std::int64_t limit,
                          const PageReader& reader, const std::function<void(double)>& on_read) {
  std::int64_t count = 0;
  std::optional<std::pair<double, std::int64_t>> after;
  while (true) {
    PageEnd end = read_page(
        [&](const storage::RowFn& each) {
          storage::reads::each_page_row(store, select_list(), filter, bound, after, limit, each);
        },
        reader, on_read);
    count += end.rows;
    // A total that is an exact multiple of the limit costs one more, empty page: 100 rows at 50 a
    // page take three reads.
    if (end.rows < limit) break;
    after = std::make_pair(end.ts, end.id);
  }
  return count;
}

std::int64_t read_newer(storage::RecordStore& store, const Filter& filter, std::int64_t after_id, std::int64_t limit,
                        const PageReader& reader, const std::function<void(double)>& on_read) {
  std::int64_t newest = after_id;
  while (true) {
    PageEnd end = read_page(
        [&](const storage::RowFn& each) {
          storage::reads::each_fold_row(store, select_list(), filter, newest, limit, each);
        },
        reader, on_read);
    if (end.rows == 0) break;
    newest = std::max(newest, end.newest_id);
    if (end.rows < limit) break;
  }
  return newest;
}

}  // namespace corvale::mapping
