/*
 * Keeps the recording's blade heights and finished mows up to date from one worker thread, and
 * reads the heights back to propose a season's starting height. A pass takes each robot in turn,
 * first noting heights through the map editor, then turning recorded zone rows into filed cuts,
 * each with the height stored for its time. The two steps meet only in the store, so either can
 * fail without stopping the other. The newest row time read per serial is kept here under a mutex,
 * because callers besides the thread may run these methods.
 */
#include "app/schedule/fall_glue.h"

#include <algorithm>
#include <vector>

#include "app/base/log.h"
#include "app/insight/fallcleanup.h"
#include "app/settings/config_views.h"
#include "app/store/reads/plan_runs.h"

namespace corvale::fall_glue {
namespace {

log::Logger fall_log() { return log::named<"fall-cleanup">(); }

// Takes integer ids alone: a text or fractional id gives absent, and callers then skip the zone.
std::optional<std::int64_t> area_id(const Json& area) {
  const Json& id = member_or_null(area, "id");
  if (id.is_number_integer()) return id.get<std::int64_t>();
  return std::nullopt;
}

}  // namespace

FallCleanup::FallCleanup(FallParts parts) : parts_(std::move(parts)) {}

// The worker calls pass() on this object, so it is joined before the members go.
FallCleanup::~FallCleanup() { stop(); }

void FallCleanup::start() {
  if (!parts_.own_thread || thread_.started()) return;
  thread_ = Worker("fall-cleanup", [this](std::stop_token stop) {
    // A false sleep means a stop was asked for, so the thread ends at once. The later interval
    // counts from the end of a pass, not from its start.
    if (!parts_.clock.sleep_for(FIRST_PASS_S, stop)) return;
    while (!stop.stop_requested()) {
      pass();
      if (!parts_.clock.sleep_for(FALL_EVERY_S, stop)) return;
    }
  });
}

void FallCleanup::stop() {
  thread_ = Worker();  // the running one is asked to stop and joined
}

void FallCleanup::pass() {
  try {
    for (const config::Robot& robot : parts_.settings.copy().robots) {
      if (robot.serial.empty()) continue;
      try {
        heights(robot);
      } catch (const std::exception& e) {
        fall_log()->debug("fall cleanup heights failed: {}", e.what());
      }
      // A try of its own, so a height failure above does not keep this robot's cuts from being
      // filed.
      try {
        if (const int filed = file_cuts(robot)) {
          fall_log()->info("fall cleanup: filed {} finished zone(s) for {}", filed, robot.serial);
        }
      } catch (const std::exception& e) {
        fall_log()->debug("fall cleanup cuts failed: {}", e.what());
      }
    }
  } catch (const std::exception& e) {
    fall_log()->warn("fall cleanup pass failed: {}", e.what());
  }
}

int FallCleanup::heights(const config::Robot& robot) {
  if (robot.serial.empty() || !parts_.settings.copy().has_account()) return 0;
  Json map;
  try {
    map = parts_.yard_map(robot.serial);
  } catch (const std::exception& e) {
    fall_log()->debug("fall cleanup: no yard map yet: {}", e.what());
    return 0;
  }
  const Json& areas = member_or_null(map, "areas");
  if (!areas.is_array()) return 0;
  const storage::Serial serial(robot.serial);
  int noted = 0;
  for (const Json& area : areas) {
    const std::optional<std::int64_t> id = area_id(area);
    if (!id) continue;
    const double now = parts_.clock.wall();
    // Stays false when nothing is stored or the lookup throws, so doubt leads to another read. A
    // note 1700 s old counts as fresh, one 1800 s old does not.
    bool fresh = false;
    try {
      if (parts_.store.area_height_at(serial, *id, now)) {
        const std::optional<double> at = storage::reads::newest_height_note(parts_.store, robot.serial, *id);
        fresh = at && now - *at < FALL_HEIGHT_FRESH_S;
      }
    } catch (const std::exception& e) {
      fall_log()->debug("fall cleanup: no stored height of area {}: {}", *id, e.what());
    }
    if (fresh) continue;
    Json params;
    try {
      parts_.edit(robot.serial, [&](terrasculpt::Editor& editor) { params = editor.read_area_params(*id, "mower"); });
    } catch (const std::exception& e) {
      fall_log()->debug("fall cleanup: could not read area {}: {}", *id, e.what());
      continue;
    }
    const std::optional<std::int64_t> height = fallcleanup::height_of(params);
    if (!height) continue;  // nothing readable is no height: nothing is filed for it
    // Stamped after the read, which may have taken a while, not with the `now` taken before it.
    parts_.store.note_area_height(serial, *id, height, parts_.clock.wall());
    ++noted;
  }
  return noted;
}

int FallCleanup::file_cuts(const config::Robot& robot) {
  if (robot.serial.empty()) return 0;
  const storage::Serial serial(robot.serial);
  const double since = parts_.store.last_area_cut_ts(serial);
  double scanned = 0.0;
  {
    std::lock_guard lock(scanned_mutex_);
    if (auto found = scanned_.find(robot.serial); found != scanned_.end()) scanned = found->second;
  }
  const double from = std::max(since, scanned);
  // With the newest cut filed at 200000 and rows read up to 250000, reading starts at 163600; with
  // neither, it starts at 0.
  const double start = from > 0 ? std::max(0.0, from - CUT_OVERLAP_S) : 0.0;
  const storage::Rows rows = storage::reads::zone_cuts_since(parts_.store, robot.serial, start);
  if (rows.empty()) return 0;
  std::map<std::int64_t, storage::Rows> by_zone;  // split once: a season holds many mows of each zone
  for (const sqlite::Row& row : rows) {
    if (const std::optional<std::int64_t> zone = row["plan_area_id"].integer()) by_zone[*zone].push_back(row);
  }
  int filed = 0;
  for (const auto& [zone, times] : fallcleanup::completions(rows)) {
    const std::vector<double> peaks = fallcleanup::peaks_before(by_zone[zone], times);
    for (std::size_t i = 0; i < times.size(); ++i) {
      // The overlap brings back mows already handled; those up to the newest filed cut are dropped
      // here.
      if (times[i] <= since) continue;
      const std::optional<std::int64_t> height = parts_.store.area_height_at(serial, zone, times[i]);
      if (parts_.store.record_area_cut(serial, zone, times[i], height, peaks[i])) ++filed;
    }
  }
  const std::optional<double> newest = rows.back()["ts"].real();
  // Moved on only after the filing, so a throw above leaves the same rows for the next pass; max
  // keeps a slower concurrent pass from setting it back.
  if (newest) {
    std::lock_guard lock(scanned_mutex_);
    scanned_[robot.serial] = std::max(scanned_[robot.serial], *newest);
  }
  return filed;
}

std::optional<double> FallCleanup::suggest_start(const std::string& serial, const Json& zones,
                                                 std::string_view season) {
  const double began = parts_.settings.read(
      [&](const config::Settings& s) { return config::season_baseline(s, season, std::string_view(serial)); });
  if (began <= 0 || !zones.is_array()) return std::nullopt;
  std::vector<std::pair<double, int>> counts;  // in the order first counted
  for (const Json& zone : zones) {
    const Json& included = member_or_null(zone, "included");
    if (!included.is_boolean() || !included.get<bool>()) continue;
    const std::optional<std::int64_t> id = area_id(zone);
    if (!id) continue;
    const std::optional<std::int64_t> height = parts_.store.area_height_at(storage::Serial(serial), *id, began);
    const std::optional<double> inches = height ? fallcleanup::to_inch(*height) : std::nullopt;
    if (!inches) continue;
    auto found = std::find_if(counts.begin(), counts.end(), [&](const auto& c) { return c.first == *inches; });
    if (found == counts.end()) {
      counts.emplace_back(*inches, 1);
    } else {
      ++found->second;
    }
  }
  if (counts.empty()) return std::nullopt;
  auto best = counts.begin();
  for (auto it = counts.begin(); it != counts.end(); ++it) {
    // Strictly greater, so a tie stays with the earlier entry: 3, 2.5, 2.5, 3 gives two of each
    // and the answer 3.
    if (it->second > best->second) best = it;
  }
  return best->first;
}

}  // namespace corvale::fall_glue
