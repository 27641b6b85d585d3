// The fault codes the recording shows, as fault-code tags with the last time each was reported,
// and the list the settings page draws from them. The scan is one aggregate query over 30 days
// of samples, so its answer is kept for 120 s per store, serial and window in one process-wide
// memo behind one lock (the scan itself runs outside it). Safe from any thread; never throws.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "app/base/clock.h"
#include "app/base/json.h"
#include "app/store/query_fn.h"
#include "app/yard/pending_services.h"

namespace corvale::alerts {

inline constexpr double CODES_TTL_S = 120.0;
inline constexpr std::size_t CODES_MEMO_LIMIT = 64;

// Tag -> epoch seconds of its last report over the last `days` days: one tag per field and code
// reported, so a code that fired is never missing from the mute list. `store` names the store
// behind `query` (its file path) for the memo; `serial` absent means every robot. A failing
// query gives an empty answer (logged at debug level).
std::map<std::string, double> codes_seen(const storage::QueryFn& query, std::string_view store,
                                         const std::optional<std::string>& serial, double days = 30.0,
                                         Clock& clock = system_clock());
// Empties the memo (after a purge or a reprocess).
void forget_codes_seen();
// The memo as the yard's caches see it.
pending::FaultCodeMemo& fault_code_memo();

// One row {tag, label, muted, lastSeen} per tag seen or muted (a muted tag never seen still has
// its switch): seen tags newest first, then the never seen; ties by label.
Json fault_code_list(const std::map<std::string, double>& seen, const std::set<std::string>& muted);

}  // namespace corvale::alerts
