/*
 * Builds the season page's payload, keeps the season's plan in the settings and moves blade
 * heights on the robot. Requests first settle which core they mean through core_of; the two that
 * move blades then go zone by zone through write_height, which notes a height in the store only
 * once the robot has shown it back. The payload and the restore read those notes again. Restoring
 * leans on what was saved earlier: a start height if one is set, else the heights noted at the
 * baseline moment, which the first step records. For step, start and baseline, 0 means not set.
 */
#include "app/routes/season_routes.h"

#include <algorithm>
#include <cmath>
#include <set>

#include "app/base/log.h"
#include "app/base/num_text.h"
#include "app/base/unicode.h"
#include "app/insight/fallcleanup.h"
#include "app/settings/config_views.h"
#include "app/web/handler.h"

namespace corvale::season_routes {
namespace {

using handler::Handler;

log::Logger season_log() { return log::named<"season">(); }

// Reads a number or numeric text. Whatever else arrives, including a missing key or a non-finite
// number, becomes 0, which the step and start routes take as "clear it" and the set route as
// "nothing picked".
double number_or_zero(const Json& value) {
  if (value.is_number() && !value.is_boolean()) {
    const double x = value.get<double>();
    return std::isfinite(x) ? x : 0.0;
  }
  if (value.is_string()) return num_text::parse_real(value.get<std::string>()).value_or(0.0);
  return 0.0;
}

// Accepts an id in any form that means a whole number: 7, 7.0 and " 7 " all give 7, while 7.5,
// true and null give nothing, so callers drop the entry instead of rounding it to some other zone.
std::optional<std::int64_t> whole(const Json& value) {
  if (value.is_number_integer()) return value.get<std::int64_t>();
  if (value.is_number_float()) {
    const double x = value.get<double>();
    if (std::isfinite(x) && x == std::trunc(x)) return static_cast<std::int64_t>(x);
    return std::nullopt;
  }
  if (value.is_string()) return num_text::parse_integer(unicode::trim(value.get<std::string>()));
  return std::nullopt;
}

Json or_null(double x) { return x != 0.0 ? Json(x) : Json(nullptr); }
// Null covers both a height that was not recorded and a raw value that has no inch form.
Json inch_or_null(const std::optional<std::int64_t>& raw) {
  const std::optional<double> inches = raw ? fallcleanup::to_inch(*raw) : std::nullopt;
  return inches ? Json(*inches) : Json(nullptr);
}

// Lets 0 through because it means "not set", and both limits themselves are allowed. With limits
// of 0.8 and 4.0, 0.5 is refused and 0.8 passes. A caller that needs a real height must refuse 0
// itself.
bool out_of_range(double inches) {
  return inches != 0.0 && (inches < fallcleanup::MIN_INCH || inches > fallcleanup::MAX_INCH);
}

// The core of a request: the `robot` query when it names an active robot, else the request's
// scoped serial, else the first active robot with a serial; "" when there is none.
std::string core_of(Handler& h, Context& context) {
  const config::Settings settings = context.settings.copy();
  const std::vector<config::Robot> active = settings.active_robots();
  // A serial that is empty or belongs to no active robot is not refused; the search goes on with
  // the scoped serial and then the first active robot.
  if (std::optional<std::string> asked = h.query("robot")) {
    for (const config::Robot& robot : active) {
      if (!asked->empty() && robot.serial == *asked) return *asked;
    }
  }
  if (std::optional<std::string> scoped = h.scoped_serial()) return *scoped;
  for (const config::Robot& robot : active) {
    if (!robot.serial.empty()) return robot.serial;
  }
  return "";
}

// The yard map's areas with a whole id: (id, name) in map order.
std::vector<std::pair<std::int64_t, std::string>> areas_of(const Json& map) {
  std::vector<std::pair<std::int64_t, std::string>> areas;
  const Json& list = member_or_null(map, "areas");
  if (!list.is_array()) return areas;
  for (const Json& area : list) {
    // Entries that are not objects, or whose id is not whole, are left out, since no zone could be
    // addressed by them.
    const std::optional<std::int64_t> id = area.is_object() ? whole(member_or_null(area, "id")) : std::nullopt;
    if (!id) continue;
    const Json& name = member_or_null(area, "name");
    const std::string text = name.is_string() ? unicode::trim(name.get<std::string>()) : "";
    // A missing or blank name is replaced by one made from the id, such as "Area 7".
    areas.emplace_back(*id, text.empty() ? "Area " + std::to_string(*id) : text);
  }
  return areas;
}

std::set<std::int64_t> skipped(Context& context, const std::string& core) {
  const std::vector<std::int64_t> skip =
      context.settings.read([&](const config::Settings& s) { return config::season_skip(s, std::string_view(core)); });
  return {skip.begin(), skip.end()};
}

template <class Fn>
void on_core(Context& context, const std::string& core, Fn&& fn) {
  // write_height reads its own flag straight after this call and its callers catch per zone, so
  // both count on the callback having run, and on its errors coming out here, before this returns.
  context.services.map_editing->ask(core, std::forward<Fn>(fn));
}

// Writes one zone's mower settings with the blade at `raw` and reads them back; throws with
// the owner's sentence when the robot did not keep it. False when it already stood there.
bool write_height(Context& context, const std::string& core, std::int64_t zone, std::int64_t raw,
                  bool skip_when_equal) {
  bool changed = false;
  on_core(context, core, [&](terrasculpt::Editor& editor) {
    // The height is put into the zone's current mower settings, read just before, so the save is
    // built from what the robot holds now and not from a stored copy.
    const Json params = editor.read_area_params(zone, "mower");
    // Leaves `changed` false, so nothing is written or noted and the restore does not list the
    // zone. The set route passes false and writes even an equal height.
    if (skip_when_equal && fallcleanup::height_of(params) == raw) return;
    editor.save_area_params(fallcleanup::with_height(params, raw), zone, "mower");
    // Reads the robot again instead of trusting the save. The throw comes before `changed` is set,
    // so a height that was not kept never reaches the store.
    if (fallcleanup::height_of(editor.read_area_params(zone, "mower")) != raw) {
      throw std::runtime_error(std::string(NOT_KEPT));
    }
    changed = true;
  });
  // This note feeds area_height_at, which supplies the payload's set heights and the restore's
  // targets, so skipping it would leave both with an older height.
  if (changed) context.store.note_area_height(storage::Serial(core), zone, raw, context.clock.wall());
  return changed;
}

// ---- the payload ----

void season_route(Handler& h, Context& context) {
  const std::string season = h.season();
  const std::string core = core_of(h, context);
  const config::Settings settings = context.settings.copy();
  const storage::Serial serial = core.empty() ? storage::Serial() : storage::Serial(core);
  std::vector<std::pair<std::int64_t, std::string>> areas;
  // An unreadable map only empties the zone list; the page still gets its settings and cores.
  try {
    areas = areas_of(context.yard_map(core));
  } catch (const std::exception& e) {
    season_log()->debug("fall cleanup: no yard map: {}", e.what());
  }
  std::map<std::int64_t, storage::AreaCut> cuts;
  bool ever = false;
  try {
    cuts = context.store.last_cut_per_area(serial);
    // One row is enough to tell whether this core has any recorded cut.
    ever = !context.store.area_cuts(serial, 1).empty();
  } catch (const std::exception& e) {
    season_log()->debug("fall cleanup: no cuts: {}", e.what());
  }
  // Sorted by name without regard to case, so "back" stands between "Alley" and "Creek".
  std::sort(areas.begin(), areas.end(),
            [](const auto& a, const auto& b) { return unicode::fold_case(a.second) < unicode::fold_case(b.second); });
  const std::set<std::int64_t> skip = skipped(context, core);
  const double now = context.clock.wall();
  const double baseline = config::season_baseline(settings, season, std::string_view(core));
  const double start = config::season_start(settings, season, std::string_view(core));
  Json zones = Json::array();
  std::int64_t restorable = 0;
  for (const auto& [id, name] : areas) {
    const auto cut = cuts.find(id);
    const bool included = !skip.contains(id);
    zones.push_back({{"id", id},
                     {"name", name},
                     {"setTo", inch_or_null(context.store.area_height_at(serial, id, now))},
                     {"cutAt", cut == cuts.end() ? Json(nullptr) : inch_or_null(cut->second.height)},
                     {"cutTs", cut == cuts.end() ? Json(nullptr) : Json(cut->second.ts)},
                     {"peak", cut == cuts.end() || !cut->second.peak ? Json(nullptr) : Json(*cut->second.peak)},
                     {"included", included}});
    if (!included) continue;
    // Counts the zones a restore has a target for, by the same rule restore_route follows. With
    // five included zones, of which three have a height noted at the baseline, this gives 3; once
    // a start height is set it gives 5. Left-out zones are shown but not counted.
    if (start != 0.0 || (baseline != 0.0 && context.store.area_height_at(serial, id, baseline))) ++restorable;
  }
  // Needs the finished zone list, and must run before the answer below moves that list away.
  const std::optional<double> suggested = context.fall.suggest_start(core, zones, season);
  Json cores = Json::array();
  for (const config::Robot& robot : settings.active_robots()) {
    if (!robot.serial.empty()) cores.push_back({{"serial", robot.serial}, {"name", robot.label()}});
  }
  h.send_json(200, {{"step", or_null(config::season_step(settings, season, std::string_view(core)))},
                    {"minInch", fallcleanup::MIN_INCH},
                    {"maxInch", fallcleanup::MAX_INCH},
                    {"cautionInch", fallcleanup::CAUTION_INCH},
                    {"completeAt", fallcleanup::COMPLETE_AT},
                    {"metric", settings.units == "metric"},
                    {"zones", std::move(zones)},
                    {"baseline", or_null(baseline)},
                    {"start", or_null(start)},
                    {"startSuggested", suggested ? Json(*suggested) : Json(nullptr)},
                    {"restorable", restorable},
                    {"everRecorded", ever},
                    {"serial", core.empty() ? Json(nullptr) : Json(core)},
                    {"cores", std::move(cores)}});
}

// ---- the settings ----

void step_route(Handler& h, Context& context) {
  const std::string season = h.season();
  const std::string core = core_of(h, context);
  const double step = number_or_zero(member_or_null(h.body(), "step"));
  if (out_of_range(step)) {
    h.send_json(200, {{"ok", false}, {"error", range_sentence()}});
    return;
  }
  const double now = context.clock.wall();
  context.settings.change_and_save_or_undo([&](config::Settings& s) {
    const std::string_view serial(core);
    // The baseline is the moment of the first step and stays put afterwards: going from 3.0 to 2.5
    // keeps it, so a restore still reaches back to before the season. Overwriting it here would
    // make already lowered heights the starting point.
    if (step != 0.0 && config::season_baseline(s, season, serial) == 0.0) {
      config::set_season_baseline(s, season, now, serial);
    } else if (step == 0.0) {
      // Clearing the step also forgets the baseline, so the next non-zero step begins a new one.
      // The start height is left alone.
      config::set_season_baseline(s, season, 0.0, serial);
    }
    config::set_season_step(s, season, step, serial);
  });
  h.send_json(200, {{"ok", true}, {"step", or_null(step)}});
}

// Only stores the height; no blade moves until a restore. Sending 0 clears it, and the restore
// then falls back to the baseline.
void start_route(Handler& h, Context& context) {
  const std::string season = h.season();
  const std::string core = core_of(h, context);
  const double start = number_or_zero(member_or_null(h.body(), "start"));
  if (out_of_range(start)) {
    h.send_json(200, {{"ok", false}, {"error", range_sentence()}});
    return;
  }
  context.settings.change_and_save_or_undo(
      [&](config::Settings& s) { config::set_season_start(s, season, start, std::string_view(core)); });
  h.send_json(200, {{"ok", true}, {"start", or_null(start)}});
}

void zones_route(Handler& h, Context& context) {
  const std::string core = core_of(h, context);
  // The list sent replaces the stored one. The set sorts and removes repeats, so [3, "1", 3, 2.5]
  // is stored as [1, 3]. A missing or malformed list stores an empty one, which includes every
  // zone again.
  std::set<std::int64_t> skip;
  const Json& list = member_or_null(h.body(), "skip");
  for (const Json& entry : list.is_array() ? list : Json::array()) {
    if (std::optional<std::int64_t> id = whole(entry)) skip.insert(*id);
  }
  std::vector<std::int64_t> stored(skip.begin(), skip.end());
  context.settings.change_and_save_or_undo(
      [&](config::Settings& s) { config::set_season_skip(s, stored, std::string_view(core)); });
  h.send_json(200, {{"ok", true}, {"skip", stored}});
}

// ---- zone work ----

void set_route(Handler& h, Context& context) {
  const std::string core = core_of(h, context);
  std::vector<std::int64_t> ids;
  const Json& list = member_or_null(h.body(), "ids");
  for (const Json& entry : list.is_array() ? list : Json::array()) {
    if (std::optional<std::int64_t> id = whole(entry)) ids.push_back(*id);
  }
  const double inch = number_or_zero(member_or_null(h.body(), "inch"));
  // Zero has to be caught here, because the range check below lets it pass.
  if (ids.empty() || inch == 0.0) {
    h.send_json(200, {{"ok", false}, {"error", NOTHING_PICKED}});
    return;
  }
  if (out_of_range(inch)) {
    h.send_json(200, {{"ok", false}, {"error", range_sentence()}});
    return;
  }
  if (core.empty()) {
    h.send_json(200, {{"ok", false}, {"error", NO_ROBOT}});
    return;
  }
  // Reading the result without a test rests on the checks above: the height is non-zero and within
  // the limits.
  const std::int64_t raw = *fallcleanup::to_raw(inch);
  Json set = Json::array();
  Json failed = Json::array();
  // Each zone has its own try, so one failure does not stop the rest. If zone 2 of 1, 2 and 3
  // fails, the answer has set [1, 3], one failed entry and ok false, and the map is still re-read
  // for the two that changed.
  for (std::int64_t zone : ids) {
    try {
      write_height(context, core, zone, raw, false);
      set.push_back(zone);
    } catch (const std::exception& e) {
      season_log()->warn("fall cleanup: could not set area {}: {}", zone, e.what());
      failed.push_back({{"id", zone}, {"error", unicode::prefix(e.what(), ERROR_CHARS)}});
    }
  }
  if (!set.empty()) context.resync(core);
  h.send_json(200, {{"ok", failed.empty()}, {"set", set}, {"failed", failed}, {"inch", inch}});
}

void restore_route(Handler& h, Context& context) {
  const std::string season = h.season();
  const std::string core = core_of(h, context);
  const config::Settings settings = context.settings.copy();
  const double baseline = config::season_baseline(settings, season, std::string_view(core));
  const double start = config::season_start(settings, season, std::string_view(core));
  // Past this point at least one is set, so when there is no start height the baseline below is a
  // real moment.
  if (baseline == 0.0 && start == 0.0) {
    h.send_json(200, {{"ok", false}, {"error", NO_STARTING_POINT}});
    return;
  }
  std::vector<std::pair<std::int64_t, std::string>> areas;
  try {
    // Having no core is answered like an unreadable map, with the same sentence.
    if (core.empty()) throw std::runtime_error("no robot");
    areas = areas_of(context.yard_map(core));
  } catch (const std::exception& e) {
    season_log()->debug("fall cleanup: could not read the zones: {}", e.what());
    h.send_json(200, {{"ok", false}, {"error", NO_ZONES}});
    return;
  }
  const std::set<std::int64_t> skip = skipped(context, core);
  const std::optional<std::int64_t> start_raw = start != 0.0 ? fallcleanup::to_raw(start) : std::nullopt;
  Json restored = Json::array();
  Json failed = Json::array();
  Json unknown = Json::array();
  for (const auto& [zone, name] : areas) {
    if (skip.contains(zone)) continue;
    // A start height applies to every included zone alike; without one, each zone gets its own
    // height from the baseline moment.
    const std::optional<std::int64_t> target =
        start_raw ? start_raw : context.store.area_height_at(storage::Serial(core), zone, baseline);
    // No height was noted for this zone by then, so it is left as it is and reported. This does
    // not make the answer a failure.
    if (!target) {
      unknown.push_back(zone);
      continue;
    }
    try {
      // A zone already at its target appears in none of the three lists.
      if (write_height(context, core, zone, *target, true)) restored.push_back(zone);
    } catch (const std::exception& e) {
      season_log()->warn("fall cleanup: could not restore {}: {}", zone, e.what());
      failed.push_back({{"id", zone}, {"error", unicode::prefix(e.what(), ERROR_CHARS)}});
    }
  }
  if (!restored.empty()) context.resync(core);
  h.send_json(200, {{"ok", failed.empty()}, {"restored", restored}, {"failed", failed}, {"unknown", unknown}});
}

}  // namespace

// Built from the same constants out_of_range tests, so the sentence follows the limits when they
// change.
std::string range_sentence() {
  return "The blade only goes between " + num_text::fixed(fallcleanup::MIN_INCH, 1) + " and " +
         num_text::fixed(fallcleanup::MAX_INCH, 1) + " inches.";
}

void register_routes(routes::Table& table, Context& context) {
  table.get("/api/season", [&context](Handler& h) { season_route(h, context); });
  table.post("/api/season/step", [&context](Handler& h) { step_route(h, context); });
  table.post("/api/season/start", [&context](Handler& h) { start_route(h, context); });
  table.post("/api/season/zones", [&context](Handler& h) { zones_route(h, context); });
  table.post("/api/season/set", [&context](Handler& h) { set_route(h, context); });
  table.post("/api/season/restore", [&context](Handler& h) { restore_route(h, context); });
}

}  // namespace corvale::season_routes
