// Reads the pages poll every second, kept between commits: the newest positioned sample and
// whether any map is stored. A look at the commit count costs far less than the read, and a
// value read after the look is never older than the count it is kept under.
#include "app/store/storage.h"

namespace corvale::storage {

namespace {
constexpr std::size_t POSITIONS_KEPT = 64;
}  // namespace

std::optional<PositionFix> Storage::latest_position(const std::string& core) {
  const std::uint64_t version = commits_.version();
  {
    std::lock_guard lock(kept_lock_);
    if (auto found = positions_.find(core); found != positions_.end() && found->second.version == version) {
      return found->second.value;
    }
  }
  std::string sql =
      "SELECT latitude, longitude, rtk_status, ts FROM samples WHERE latitude IS NOT NULL AND longitude IS NOT NULL";
  Params params;
  if (!core.empty()) {
    sql += " AND serial IS ?";
    params.emplace_back(core);
  }
  sql += " ORDER BY ts DESC LIMIT 1";
  const Rows rows = query(sql, params);
  std::optional<PositionFix> fix;
  if (!rows.empty()) {
    const Row& row = rows.front();
    fix = PositionFix{row["latitude"].real(), row["longitude"].real(), row["rtk_status"].to_json(), row["ts"].real()};
  }
  std::lock_guard lock(kept_lock_);
  // The cores asked for are the robots of the recording; a table grown past them by made-up
  // names starts again.
  if (positions_.size() >= POSITIONS_KEPT && !positions_.contains(core)) positions_.clear();
  Kept<std::optional<PositionFix>>& kept = positions_[core];
  if (kept.version <= version) kept = {version, fix};
  return fix;
}

bool Storage::has_maps() {
  const std::uint64_t version = commits_.version();
  {
    std::lock_guard lock(kept_lock_);
    if (maps_ && maps_->version == version) return maps_->value;
  }
  const bool any = !query("SELECT 1 FROM maps LIMIT 1").empty();
  std::lock_guard lock(kept_lock_);
  if (!maps_ || maps_->version <= version) maps_ = Kept<bool>{version, any};
  return any;
}

}  // namespace corvale::storage
