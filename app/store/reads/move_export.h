// Named reads of the move bundle's export: how each table is read (its columns, its window and
// its page key), one page of it after the last row read, the kept payloads of a page's samples
// and the counts the bundle announces. Committed rows only; database errors reach the caller.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "app/store/record_store.h"

namespace corvale::storage::reads {

// How one table is read: its columns, whether it keeps only a window, its page key.
struct TableRead {
  std::string_view table;
  std::vector<std::string> columns;
  bool windowed = false;         // only the rows at or after the cut-off
  std::vector<std::string> key;  // page key columns
  std::string edge_time;         // the time column the edges apply to, or empty
};

// The read of `table` (sessions, plan_paths, maps, alerts, daily_summary, else samples).
TableRead table_read(SampleReads& store, std::string_view table);
// Up to `limit` rows of the read, by its key, after `last` when given (a row of the last page).
Rows table_page(SampleReads& store, const TableRead& read, double cutoff, const Row* last, std::int64_t limit);
// {sample_id, topic, payload, is_original} of the kept payloads of the samples with these ids
// and one of these two kinds, in payload order.
Rows kept_payloads(SampleReads& store, const std::vector<std::int64_t>& ids,
                   const std::vector<std::string_view>& kinds);

// What the bundle counts: the rows of a table in the window, or the kept payloads of two kinds.
enum class Counted { sessions, samples, raw_messages, plan_paths, maps, alerts, daily_summary };
std::int64_t export_count(SampleReads& store, Counted what, double cutoff, const std::vector<std::string_view>& kinds);

}  // namespace corvale::storage::reads
