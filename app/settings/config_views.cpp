/*
 * Reads and writes the settings kept per robot serial, straight in the JSON maps of the Settings
 * record. Mowing-direction keys are checked against a fixed table, which also supplies the value
 * when nothing usable is stored. Seasonal values have two homes, the flat fields and the
 * `season_cores` map; season_values picks the one to read and write_season_value the one to
 * change, and the public season functions go through these two. Readers put up with missing or
 * malformed entries, while writers replace an unusable robot entry with a fresh map.
 */
#include "app/settings/config_views.h"

#include <algorithm>

#include "app/base/errors.h"
#include "app/base/num_text.h"
#include "app/settings/config_migrations.h"

namespace corvale::config {

const std::array<StripewayCoreField, 14> STRIPEWAY_CORE_FIELDS = {{
    {"enabled", false},
    {"master_area", 0},
    {"heading", -1.0},
    {"step", 10.0},
    {"north_offset", 53.0},
    {"original", Json::object()},
    {"areas", Json::array()},
    {"next", -1.0},
    {"offsets", Json::object()},
    {"last_complete_ts", 0.0},
    {"master_visit_counted", false},
    {"master_cut_m2", 0.0},
    {"master_cut_ts", 0.0},
    {"withdraw_restored", false},
}};

namespace {

// Doubles as the key check of get and set: a name outside the table throws instead of reading or
// creating a stray entry.
const StripewayCoreField& core_field(std::string_view key) {
  for (const StripewayCoreField& field : STRIPEWAY_CORE_FIELDS) {
    if (field.key == key) return field;
  }
  throw ValueError("not a mowing-direction setting: " + std::string(key));
}

// An entry of one of the per-robot maps, made into an empty map when missing or unusable.
Json& robot_entry(Json& map, std::string_view serial) {
  // A map or entry of another JSON type is replaced, so whatever it held is lost. Use the returned
  // reference before the map changes again.
  if (!map.is_object()) map = Json::object();
  Json& entry = map[std::string(serial)];
  if (!entry.is_object()) entry = Json::object();
  return entry;
}

// The flat seasonal fields, each under its key in a robot's map.
constexpr std::array<std::pair<std::string_view, double Settings::*>, 6> kFlatSeasonReals = {{
    {"fall_step", &Settings::fall_step},
    {"fall_baseline", &Settings::fall_baseline},
    {"fall_start", &Settings::fall_start},
    {"spring_step", &Settings::spring_step},
    {"spring_baseline", &Settings::spring_baseline},
    {"spring_start", &Settings::spring_start},
}};

// Gives the flat fields the shape of a robot's map, so readers need no second code path.
Json flat_season_values(const Settings& cfg) {
  Json values = Json::object();
  for (const auto& [key, member] : kFlatSeasonReals) values[std::string(key)] = cfg.*member;
  values["skip"] = cfg.season_skip;
  return values;
}

// Zero and an empty skip list count as unset.
bool any_flat_season_value(const Settings& cfg) {
  return !cfg.season_skip.empty() || std::any_of(kFlatSeasonReals.begin(), kFlatSeasonReals.end(),
                                                 [&](const auto& flat) { return cfg.*flat.second != 0.0; });
}

void set_flat_season_value(Settings& cfg, std::string_view key, const Json& value) {
  if (key == "skip") {
    cfg.season_skip = value;
    return;
  }
  for (const auto& [flat_key, member] : kFlatSeasonReals) {
    if (flat_key == key) cfg.*member = value.get<double>();
  }
}

// Returns a copy. An entry that exists but is not an object reads as empty and does not fall back
// to the flat fields.
Json season_values(const Settings& cfg, std::optional<std::string_view> serial) {
  if (!serial) return flat_season_values(cfg);
  auto it = cfg.season_cores.find(std::string(*serial));
  if (it != cfg.season_cores.end()) return it->is_object() ? *it : Json::object();
  // Holds just while the map is empty: once any robot has an entry, a robot without one reads as
  // unset, the season owner included.
  if (cfg.season_cores.empty() && season_owner(cfg) == *serial) return flat_season_values(cfg);
  return Json::object();
}

void write_season_value(Settings& cfg, std::string_view key, const Json& value,
                        std::optional<std::string_view> serial) {
  if (!serial) {
    set_flat_season_value(cfg, key, value);
    return;
  }
  // The first per-robot write moves the single-robot values under their robot.
  if (cfg.season_cores.empty()) {
    auto owner = season_owner(cfg);
    // With flat `fall_step` 5 and owner A, a first write for B stores A's 5 under A before B gets
    // its entry; otherwise A would drop to 0 as soon as the map is no longer empty. The flat
    // fields keep their values for calls without a serial.
    if (owner && any_flat_season_value(cfg)) cfg.season_cores[*owner] = flat_season_values(cfg);
  }
  robot_entry(cfg.season_cores, *serial)[std::string(key)] = value;
}

std::string season_key(std::string_view season, std::string_view what) {
  return (season == "spring" ? "spring_" : "fall_") + std::string(what);
}

// Missing, unreadable and truly zero values all come back as 0.0, so a caller cannot tell them
// apart.
double season_real(const Settings& cfg, std::string_view key, std::optional<std::string_view> serial) {
  Json values = season_values(cfg, serial);
  auto it = values.find(std::string(key));
  if (it == values.end()) return 0.0;
  if (it->is_number()) return it->get<double>();
  if (it->is_string()) return num_text::parse_real(it->get_ref<const std::string&>()).value_or(0.0);
  return 0.0;
}

// Booleans, nulls and nested values have no id; 3.9 gives 3.
std::optional<std::int64_t> zone_id(const Json& entry) {
  if (entry.is_number_integer()) return entry.get<std::int64_t>();
  if (entry.is_number_float()) return num_text::truncate_to_integer(entry.get<double>());
  if (entry.is_string()) return num_text::parse_integer(entry.get_ref<const std::string&>());
  return std::nullopt;
}

}  // namespace

StripewayView::StripewayView(Settings& settings, std::string serial)
    : settings_(&settings), serial_(std::move(serial)) {}

// The pointer leads into the record itself, so read it before anything writes to the map.
const Json* StripewayView::stored(std::string_view key) const {
  const Json& cores = settings_->stripeway_cores;
  if (!cores.is_object()) return nullptr;
  auto entry = cores.find(serial_);
  if (entry == cores.end() || !entry->is_object()) return nullptr;
  auto value = entry->find(std::string(key));
  return value == entry->end() ? nullptr : &*value;
}

Json StripewayView::get(std::string_view key) const {
  const StripewayCoreField& field = core_field(key);
  // Goes through enabled() so that the build switch applies here and in as_dict too.
  if (key == "enabled") return enabled();
  const Json* value = stored(key);
  return value != nullptr ? *value : field.default_value;
}

void StripewayView::set(std::string_view key, Json value) {
  // Checked before robot_entry runs, so a rejected key leaves no empty entry behind.
  core_field(key);
  robot_entry(settings_->stripeway_cores, serial_)[std::string(key)] = std::move(value);
}

bool StripewayView::enabled() const { return !STRIPEWAY_WITHDRAWN && raw_enabled(); }

bool StripewayView::raw_enabled() const {
  const Json* value = stored("enabled");
  return value != nullptr && detail::is_truthy(*value);
}

Json StripewayView::as_dict() const {
  Json out = Json::object();
  for (const StripewayCoreField& field : STRIPEWAY_CORE_FIELDS) out[std::string(field.key)] = get(field.key);
  return out;
}

StripewayView Settings::stripeway(std::string_view serial) {
  // Creates the entry at once: merely asking for a view makes the serial appear in
  // stripeway_serials.
  robot_entry(stripeway_cores, serial);
  return StripewayView(*this, std::string(serial));
}

std::vector<std::string> Settings::stripeway_serials() const {
  std::vector<std::string> serials;
  if (!stripeway_cores.is_object()) return serials;
  for (auto it = stripeway_cores.begin(); it != stripeway_cores.end(); ++it) serials.push_back(it.key());
  return serials;
}

// A missing direction counts as 0, but one that is not a number voids both: {"east": 1.5} gives
// (1.5, 0), while {"east": 1.5, "north": "2"} gives (0, 0).
std::pair<double, double> Settings::aerial_offset(std::string_view serial) const {
  if (!aerial_offsets.is_object()) return {0.0, 0.0};
  auto entry = aerial_offsets.find(std::string(serial));
  if (entry == aerial_offsets.end() || !entry->is_object()) return {0.0, 0.0};
  double east = 0.0;
  double north = 0.0;
  for (auto [key, out] : {std::pair{"east", &east}, std::pair{"north", &north}}) {
    auto value = entry->find(key);
    if (value == entry->end()) continue;
    if (!value->is_number()) return {0.0, 0.0};
    *out = value->get<double>();
  }
  return {east, north};
}

void Settings::set_aerial_offset(std::string_view serial, double east, double north) {
  if (!aerial_offsets.is_object()) aerial_offsets = Json::object();
  // No nudge is stored as no entry, which aerial_offset reads back as the same zeros.
  if (east == 0.0 && north == 0.0) {
    aerial_offsets.erase(std::string(serial));
    return;
  }
  aerial_offsets[std::string(serial)] = Json{{"east", east}, {"north", north}};
}

// List order decides. While `season_cores` is empty, reordering or disabling robots hands the flat
// values to another robot.
std::optional<std::string> season_owner(const Settings& cfg) {
  for (const Robot& robot : cfg.robots) {
    if (robot.enabled && !robot.serial.empty()) return robot.serial;
  }
  return std::nullopt;
}

double season_step(const Settings& cfg, std::string_view season, std::optional<std::string_view> serial) {
  return season_real(cfg, season_key(season, "step"), serial);
}

void set_season_step(Settings& cfg, std::string_view season, double want, std::optional<std::string_view> serial) {
  write_season_value(cfg, season_key(season, "step"), want, serial);
}

double season_baseline(const Settings& cfg, std::string_view season, std::optional<std::string_view> serial) {
  return season_real(cfg, season_key(season, "baseline"), serial);
}

void set_season_baseline(Settings& cfg, std::string_view season, double when, std::optional<std::string_view> serial) {
  write_season_value(cfg, season_key(season, "baseline"), when, serial);
}

double season_start(const Settings& cfg, std::string_view season, std::optional<std::string_view> serial) {
  return season_real(cfg, season_key(season, "start"), serial);
}

void set_season_start(Settings& cfg, std::string_view season, double want, std::optional<std::string_view> serial) {
  write_season_value(cfg, season_key(season, "start"), want, serial);
}

std::vector<std::int64_t> season_skip(const Settings& cfg, std::optional<std::string_view> serial) {
  std::vector<std::int64_t> ids;
  Json values = season_values(cfg, serial);
  auto skip = values.find("skip");
  if (skip == values.end() || !skip->is_array()) return ids;
  // Stored order and repeats are kept here; sorting happens when set_season_skip writes.
  for (const Json& entry : *skip) {
    if (auto id = zone_id(entry)) ids.push_back(*id);
  }
  return ids;
}

void set_season_skip(Settings& cfg, std::vector<std::int64_t> skip, std::optional<std::string_view> serial) {
  // unique drops only neighbouring repeats, so the sort has to come first: 7, 3, 7 becomes 3, 7.
  std::sort(skip.begin(), skip.end());
  skip.erase(std::unique(skip.begin(), skip.end()), skip.end());
  write_season_value(cfg, "skip", Json(skip), serial);
}

}  // namespace corvale::config
