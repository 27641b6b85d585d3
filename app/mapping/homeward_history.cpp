/*
 * Gathers the homeward runs that struggled and shapes them as JSON. homeward_history() takes the
 * docks first, then the positions and plan marks of the window, and hands all three to
 * homeward::find_runs. Positions with latitude and longitude also become the fixes from which
 * Placer puts each stall on the map, relative to the yard origin. No docks means an empty answer,
 * while no origin only leaves the stalls' east and north null.
 */
#include "app/mapping/homeward_history.h"

#include <algorithm>
#include <cmath>

#include "analysis/local_frame.h"
#include "app/base/log.h"
#include "app/base/num_text.h"
#include "app/store/reads/map_reads.h"

namespace corvale::mapping {
namespace {

std::optional<double> number(const Json& object, const char* key) {
  auto found = object.find(key);
  if (found == object.end() || !found->is_number()) return std::nullopt;
  return found->get<double>();
}

struct Fix {
  double ts;
  double lat;
  double lon;
};

// Places a moment from the positioned sample nearest in time, when one is close enough.
class Placer {
 public:
  // The fixes must come in rising time order, because at() finds its place among them by binary
  // search.
  Placer(std::vector<Fix> fixes, std::optional<analysis::LatLon> origin) : fixes_(std::move(fixes)), origin_(origin) {}
  std::pair<Json, Json> at(double ts) const {
    if (!origin_ || fixes_.empty()) return {nullptr, nullptr};
    auto after = std::lower_bound(fixes_.begin(), fixes_.end(), ts, [](const Fix& f, double t) { return f.ts < t; });
    const Fix* best = nullptr;
    if (after != fixes_.end()) best = &*after;
    if (after != fixes_.begin()) {
      const Fix* before = &*std::prev(after);
      // Only two fixes can be nearest: the first at or after ts and the one before it. A tie goes
      // to the earlier, so with fixes at 100 and 110, a moment at 105 takes 100.
      if (best == nullptr || ts - before->ts <= best->ts - ts) best = before;
    }
    if (best == nullptr || std::fabs(best->ts - ts) > PLACE_WITHIN_S) return {nullptr, nullptr};
    const analysis::EastNorth en = analysis::gps_to_local_en(origin_->lat, origin_->lon, best->lat, best->lon);
    return {en.east, en.north};
  }

 private:
  std::vector<Fix> fixes_;
  std::optional<analysis::LatLon> origin_;
};

}  // namespace

std::vector<homeward::Dock> dock_positions(storage::RecordStore& store, const storage::Serial& serial) {
  std::vector<homeward::Dock> docks;
  try {
    std::optional<storage::MapSnapshot> map = store.latest_map(serial);
    if (!map || !map->map.is_object()) return docks;
    auto all = map->map.find("allchargingData");
    if (all == map->map.end() || !all->is_array()) return docks;
    for (const Json& entry : *all) {
      if (!entry.is_object()) continue;
      auto point = entry.find("chargingPoint");
      if (point == entry.end() || !point->is_object()) continue;
      std::optional<double> x = number(*point, "x"), y = number(*point, "y");
      if (x && y) docks.push_back({*x, *y});
    }
  } catch (const std::exception& error) {
    log::named<"homeward">()->debug("could not read the docks: {}", error.what());
    // Docks gathered before the failure are dropped too, so callers get the whole list or none.
    docks.clear();
  }
  return docks;
}

Json homeward_history(storage::RecordStore& store, Origins& origins, const std::filesystem::path& db,
                      const storage::Serial& serial, const HomewardWindow& window, double now, bool metric) {
  Json runs_json = Json::array();
  const std::vector<homeward::Dock> docks = dock_positions(store, serial);
  if (docks.empty()) return runs_json;
  const double start = window.since.value_or(now - HOMEWARD_LOOKBACK_S);

  std::vector<homeward::Position> positions;
  std::vector<Fix> fixes;
  for (const storage::Row& row : storage::reads::homeward_positions(store, serial, start, window.until)) {
    std::optional<double> ts = row[0].real();
    if (!ts) continue;
    std::optional<std::int64_t> state = row[3].integer();
    // A row without a place or state is still passed on with those fields absent; only a missing
    // time drops it.
    positions.push_back({*ts, row[1].real(), row[2].real(),
                         state ? std::optional<int>(static_cast<int>(*state)) : std::nullopt, std::nullopt});
    std::optional<double> lat = row[4].real(), lon = row[5].real();
    if (lat && lon) fixes.push_back({*ts, *lat, *lon});
  }
  std::vector<homeward::PlanMark> marks;
  for (const storage::Row& row : storage::reads::homeward_marks(store, serial, start)) {
    std::optional<double> ts = row[0].real();
    std::optional<std::int64_t> state = row[1].integer();
    if (ts && state) marks.emplace_back(*ts, static_cast<int>(*state));
  }

  std::optional<analysis::LatLon> origin;
  try {
    origin = origins.origin(&store, serial, db);
  } catch (const std::exception& error) {
    // The runs are still listed without an origin; Placer then returns null for each place.
    log::named<"homeward">()->debug("no origin to place the stalls: {}", error.what());
  }
  const Placer placer(std::move(fixes), origin);
  // Applied to the run's distance only; rate stays in metres per minute for either unit.
  const double unit_factor = metric ? 1.0 : homeward::FEET_PER_METRE;

  std::vector<homeward::Run> runs = homeward::find_runs(positions, marks, docks);
  // Sorted newest first before the cut below, so the limit keeps the latest runs; runs starting
  // together keep the order find_runs gave.
  std::stable_sort(runs.begin(), runs.end(),
                   [](const homeward::Run& a, const homeward::Run& b) { return a.start_ts > b.start_ts; });
  for (const homeward::Run& run : runs) {
    // Skipped before the limit is tested, so smooth runs use up none of the places.
    if (!run.struggled()) continue;
    if (runs_json.size() == HOMEWARD_RUNS_SHOWN) break;
    Json stalls = Json::array();
    for (const homeward::Stall& stall : run.stalls) {
      // Placed by the moment the stall ended, though the ts reported is its start.
      const auto [east, north] = placer.at(stall.end_ts);
      // The unit flag here is the opposite of metric, so it is passed inverted.
      const homeward::Stall::Measures m = stall.measures(!metric);
      stalls.push_back({{"east", east},
                        {"north", north},
                        {"sentence", stall.sentence(!metric)},
                        {"ts", stall.start_ts},
                        {"seconds", static_cast<std::int64_t>(num_text::round_half_even(stall.seconds(), 0))},
                        {"drove", m.drove},
                        {"short", m.short_of},
                        {"took", m.took}});
    }
    runs_json.push_back(
        {{"ts", run.start_ts},
         {"minutes", num_text::round_half_even(run.minutes(), 1)},
         {"distance", static_cast<std::int64_t>(num_text::round_half_even(run.start_distance_m * unit_factor, 0))},
         {"unit", metric ? "m" : "ft"},
         {"rate", num_text::round_half_even(run.rate_m_per_min(), 1)},
         {"arrived", run.arrived},
         {"stalls", std::move(stalls)}});
  }
  return runs_json;
}

}  // namespace corvale::mapping
