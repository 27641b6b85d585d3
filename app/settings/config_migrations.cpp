/*
 * Brings a settings record up to date by reading old keys from the raw JSON document and writing
 * their values into the record. apply_migrations runs the steps in a fixed order, and each answers
 * whether it changed something worth saving. The stripeway and program steps share one target
 * serial, picked once from the record's robots. Small lenient readers turn absent or mistyped
 * values into fallbacks, so an odd old document still yields a usable record.
 */
#include "app/settings/config_migrations.h"

#include <string>

#include "app/base/num_text.h"

namespace corvale::config::detail {
namespace {

const Json* find(const Json& document, const char* key) {
  auto it = document.find(key);
  return it == document.end() ? nullptr : &*it;
}

// A number stored as text counts too when parse_real accepts it; booleans, null and containers
// give no number, so callers use their fallback.
std::optional<double> number_of(const Json* value) {
  if (value == nullptr) return std::nullopt;
  if (value->is_number()) return value->get<double>();
  if (value->is_string()) return num_text::parse_real(value->get_ref<const std::string&>());
  return std::nullopt;
}

double real_or(const Json& document, const char* key, double fallback) {
  return number_of(find(document, key)).value_or(fallback);
}

// Zero stands both for a value that is no number and for one that truncate_to_integer cannot turn
// into an integer.
std::int64_t integer_or_zero(const Json& document, const char* key) {
  auto x = number_of(find(document, key));
  return x ? num_text::truncate_to_integer(*x).value_or(0) : 0;
}

// The fallback also sets the wanted type: an array stored where an object is expected gives the
// fallback object.
Json container_or(const Json& document, const char* key, Json fallback) {
  const Json* value = find(document, key);
  return value != nullptr && value->type() == fallback.type() ? *value : fallback;
}

bool migrate_season_skip(Settings& record, const Json& document) {
  const Json* old = find(document, "fall_skip");
  // A list already in the record wins over the old key, which also makes a second run over a
  // migrated record a no-op.
  if (!record.season_skip.empty() || old == nullptr || !old->is_array() || old->empty()) return false;
  record.season_skip = *old;
  return true;
}

// Robots without a serial are passed over, so the target is the first serial found, not
// necessarily that of the first robot.
std::string target_serial(const Settings& record) {
  for (const Robot& robot : record.robots) {
    if (!robot.serial.empty()) return robot.serial;
  }
  return "";
}

bool migrate_flat_stripeway(Settings& record, const Json& document, const std::string& target) {
  if (!record.stripeway_cores.empty()) return false;
  bool has_flat = false;
  // Only these three keys decide whether there is anything to move. A document with just a heading
  // or a step, or with enabled false, area 0 and empty offsets, creates no entry.
  for (const char* key : {"stripeway_master_area", "stripeway_enabled", "stripeway_offsets"}) {
    const Json* value = find(document, key);
    has_flat = has_flat || (value != nullptr && is_truthy(*value));
  }
  if (!has_flat) return false;
  const Json* enabled = find(document, "stripeway_enabled");
  // Each inner list is a pair that starts with a string, so the braces build a JSON object and not
  // an array.
  record.stripeway_cores[target] = Json{
      {"enabled", enabled != nullptr && is_truthy(*enabled)},
      {"master_area", integer_or_zero(document, "stripeway_master_area")},
      {"heading", real_or(document, "stripeway_heading", -1.0)},
      {"step", real_or(document, "stripeway_step", 10.0)},
      {"north_offset", real_or(document, "stripeway_north_offset", 53.0)},
      {"original", container_or(document, "stripeway_original", Json::object())},
      {"areas", container_or(document, "stripeway_areas", Json::array())},
      {"next", real_or(document, "stripeway_next", -1.0)},
      {"offsets", container_or(document, "stripeway_offsets", Json::object())},
      {"last_complete_ts", real_or(document, "stripeway_last_complete_ts", 0.0)},
  };
  return true;
}

// A program written before robots had serials belongs to the first robot. Only a real
// change counts, so a document already in this form is not saved again at every load.
bool migrate_program_serials(Settings& record, const std::string& target) {
  bool changed = false;
  for (Json& program : record.schedule_programs) {
    if (!program.is_object()) continue;
    auto serial = program.find("serial");
    if (serial != program.end() && is_truthy(*serial)) continue;
    // A falsy serial can equal the target only when no robot has a serial. An empty text is then
    // left alone, while a missing or null one is set once and matches at the next load.
    if (serial != program.end() && *serial == target) continue;
    program["serial"] = target;
    changed = true;
  }
  return changed;
}

// Numbers are compared as doubles, so 30 and 30.0 both match a former default of 30. The text "30"
// does not, and counts as a chosen value.
bool absent_null_or(const Json* value, double former_default) {
  return value == nullptr || value->is_null() || (value->is_number() && value->get<double>() == former_default);
}

// Only the former defaults (keep everything; 30 days of status payloads) move to the
// current ones; windows an owner chose stay as they are.
bool migrate_retention(Settings& record, const Json& document) {
  if (record.retention_policy >= POLICY_VERSION) return false;
  const auto before = std::pair{record.recording_retention_days, record.raw_retention_days};
  record.retention_policy = POLICY_VERSION;
  if (absent_null_or(find(document, "recording_retention_days"), 0.0)) record.recording_retention_days = RECORDING_DAYS;
  if (absent_null_or(find(document, "raw_retention_days"), 30.0)) record.raw_retention_days = STATUS_RAW_DAYS;
  // Only the two windows are compared, so raising the policy number alone is not reported as a
  // change. With 0 recording days and 45 raw days stored, just the recording window moves.
  return std::pair{record.recording_retention_days, record.raw_retention_days} != before;
}

}  // namespace

bool is_truthy(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null:
      return false;
    case Json::value_t::boolean:
      return value.get<bool>();
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
    case Json::value_t::number_float:
      return value.get<double>() != 0.0;
    // Text counts by being empty or not, whatever it says, so "0" and "false" are both true.
    case Json::value_t::string:
    case Json::value_t::array:
    case Json::value_t::object:
      return !is_empty_value(value);
    default:
      return true;
  }
}

bool apply_migrations(Settings& record, const Json& document) {
  bool changed = migrate_season_skip(record, document);
  const std::string target = target_serial(record);
  // The step stands left of the || so that it runs even when an earlier one has already changed
  // something; the other way round, short-circuiting would skip it.
  changed = migrate_flat_stripeway(record, document, target) || changed;
  changed = migrate_program_serials(record, target) || changed;
  changed = migrate_retention(record, document) || changed;
  return changed;
}

}  // namespace corvale::config::detail
