// The one shape of the store's read-only query, for code that reads the recording through a
// function it is handed rather than through a store, so its tests can hand one that answers from
// a fixture or throws. Its contract is RecordStore::query's: committed rows only, never waiting
// for the writer; database errors reach the caller.
#pragma once

#include <functional>
#include <string_view>

#include "app/store/record_store.h"

namespace corvale::storage {

using QueryFn = std::function<Rows(std::string_view sql, const Params& params)>;

// The store's own query as a QueryFn; the store must outlive it.
inline QueryFn query_fn(SampleReads& store) {
  return [&store](std::string_view sql, const Params& params) { return store.query(sql, params); };
}

}  // namespace corvale::storage
