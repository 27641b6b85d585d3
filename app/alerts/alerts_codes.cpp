/*
 * Builds the tag-to-last-report map behind the mute list and turns it, with the muted tags, into
 * rows for the settings page. A lookup first tries the memo under the lock, lets go of it for the
 * query, then locks again to store, so two threads that miss together may both scan. Tags come
 * from code_tag, which the hardware_fault condition also uses to test for a mute.
 */
#include "app/alerts/alerts_codes.h"

#include <algorithm>
#include <mutex>
#include <tuple>
#include <vector>

#include "app/alerts/alerts.h"
#include "app/alerts/readings.h"
#include "app/base/log.h"
#include "app/store/reads/job_state.h"

namespace corvale::alerts {
namespace {

using MemoKey = std::tuple<std::string, std::string, double>;
struct MemoEntry {
  double at = 0.0;  // monotonic
  std::map<std::string, double> seen;
};

std::mutex memo_mutex;
std::map<MemoKey, MemoEntry> memo;

std::vector<std::string_view> coded_columns() {
  std::vector<std::string_view> columns;
  for (const auto& coded : ERROR_FIELDS) columns.push_back(coded.field);
  for (const auto& coded : HARDWARE_FIELDS) columns.push_back(coded.field);
  return columns;
}

// One scan: every combination of codes that occurs, with its latest time; each field's codes
// are then read out of the combinations that set it.
std::map<std::string, double> scan(const storage::QueryFn& query, const std::optional<std::string>& serial,
                                   double since) {
  const auto columns = coded_columns();
  std::map<std::string, double> seen;
  for (const auto& row : storage::reads::code_combinations(query, columns, serial, since)) {
    const auto last = readings::number(row["last"]);
    if (!last) continue;
    for (auto column : columns) {
      const sqlite::Value& value = row[std::string(column)];
      // A combination row carries every coded column, so the ones that were not reporting have to
      // be passed over.
      if (!readings::truthy(value)) continue;
      // A new tag starts at 0.0 and max keeps the latest: error_code 7 in two combinations ending
      // at 100 and 250 yields 250, whatever the row order.
      double& at = seen[code_tag(column, value)];
      at = std::max(at, *last);
    }
  }
  return seen;
}

class Memo final : public pending::FaultCodeMemo {
 public:
  // The qualifier is needed: a bare call would find this member and recurse without end.
  void forget_codes_seen() override { alerts::forget_codes_seen(); }
};

}  // namespace

std::map<std::string, double> codes_seen(const storage::QueryFn& query, std::string_view store,
                                         const std::optional<std::string>& serial, double days, Clock& clock) {
  const MemoKey key{std::string(store), serial.value_or(""), days};
  {
    std::lock_guard lock(memo_mutex);
    auto found = memo.find(key);
    if (found != memo.end() && clock.monotonic() - found->second.at < CODES_TTL_S) return found->second.seen;
  }
  std::map<std::string, double> seen;
  try {
    seen = scan(query, serial, clock.wall() - days * 86400.0);
  } catch (const std::exception& e) {
    log::named<"alerts">()->debug("could not read the fault codes seen: {}", e.what());
    // Nothing is stored on failure, so the next call queries again.
    return {};
  }
  std::lock_guard lock(memo_mutex);
  // Checked before the insert, so the map can reach 65 entries; the next store then empties it and
  // leaves one.
  if (memo.size() > CODES_MEMO_LIMIT) memo.clear();
  memo[key] = MemoEntry{clock.monotonic(), seen};
  return seen;
}

void forget_codes_seen() {
  std::lock_guard lock(memo_mutex);
  memo.clear();
}

pending::FaultCodeMemo& fault_code_memo() {
  static Memo instance;
  return instance;
}

Json fault_code_list(const std::map<std::string, double>& seen, const std::set<std::string>& muted) {
  struct Item {
    std::string tag;
    std::string label;
    std::optional<double> last;
  };
  std::vector<Item> items;
  for (const auto& [tag, at] : seen) items.push_back({tag, describe_tag(tag), at});
  for (const auto& tag : muted) {
    if (!seen.contains(tag)) items.push_back({tag, describe_tag(tag), std::nullopt});
  }
  std::stable_sort(items.begin(), items.end(), [](const Item& a, const Item& b) {
    // Past this test both times are present or both absent, so checking a.last alone makes reading
    // b.last valid.
    if (a.last.has_value() != b.last.has_value()) return a.last.has_value();
    if (a.last && *a.last != *b.last) return *a.last > *b.last;
    return a.label < b.label;
  });
  Json rows = Json::array();
  for (const auto& item : items) {
    rows.push_back({{"tag", item.tag},
                    {"label", item.label},
                    {"muted", muted.contains(item.tag)},
                    {"lastSeen", item.last ? Json(*item.last) : Json(nullptr)}});
  }
  return rows;
}

}  // namespace corvale::alerts
