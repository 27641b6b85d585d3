/*
 * Builds the health page's data from recorded rows, taking for each column its newest value that
 * is not null, which may come from a different row than its neighbour's. build() needs the rows
 * oldest first, and build_newest() reads a limited number and reverses them for it. Tables of
 * label and column pairs drive the work: faults and links are judged good or bad, while the other
 * groups carry values and ages. The resulting Health then answers all_clear() and to_json().
 */
#include "app/insight/health.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "app/base/num_text.h"
#include "app/insight/row_columns.h"
#include "app/store/reads/panels.h"

namespace corvale::health {
namespace {

using Labelled = std::pair<std::string_view, std::string_view>;  // label, column

// build() judges these against 0, so any other whole number is a fault.
constexpr std::array<Labelled, 7> FAULTS = {{{"Robot error code", "abnormal_error_code"},
                                             {"Controller error code", "abnormal_ctrl_error"},
                                             {"Charging", "charge_error"},
                                             {"Battery temperature", "battery_temp_err"},
                                             {"Error code", "error_code"},
                                             {"Stuck", "stuck"},
                                             {"Obstacle detected", "obstacle"}}};
// Judged the other way round from the faults: 1 is the good value here.
constexpr std::array<Labelled, 2> LINKS = {
    {{"Battery pack link", "battery_comms_state"}, {"Attachment link", "head_comms_state"}}};
// From this table down the label is also the key in the JSON group, so renaming one changes the
// output, and a label used twice within a group would overwrite the first.
constexpr std::array<Labelled, 6> CORRECTIONS = {{{"Lost rate", "rtcm_lost_rate"},
                                                  {"Packets lost", "rtcm_lost_count"},
                                                  {"Packets received", "rtcm_pass_count"},
                                                  {"Mean interval", "rtcm_interval_avg"},
                                                  {"Worst interval", "rtcm_interval_max"},
                                                  {"Correction age", "rtcm_age"}}};
constexpr std::array<Labelled, 3> COMPUTER = {
    {{"CPU temperature", "cpu_temp_c"}, {"CPU usage", "cpu_usage"}, {"Memory free", "mem_available_kb"}}};
constexpr std::array<Labelled, 4> CONNECTIVITY = {{{"Active link", "active_network"},
                                                   {"HaLow network", "halow_ssid"},
                                                   {"HaLow signal", "halow_rssi"},
                                                   {"LTE quality", "lte_csq"}}};
constexpr std::array<Labelled, 3> CHARGING = {
    {{"Dock state", "charge_state"}, {"Charge current", "charge_current"}, {"Pack heater", "battery_heating"}}};
constexpr std::array<Labelled, 10> INVENTORY = {{{"System firmware", "fw_version"},
                                                 {"Body firmware", "body_fw"},
                                                 {"Attachment firmware", "head_fw"},
                                                 {"Chassis firmware", "chassis_fw"},
                                                 {"Bluetooth firmware", "ble_version"},
                                                 {"Minimum app version", "min_app_version"},
                                                 {"Data Center", "base_name"},
                                                 {"NTRIP region", "ntrip_region"},
                                                 {"Attachment serial", "head_sn"},
                                                 {"Cameras", "camera_states"}}};
constexpr std::array<Labelled, 6> MACHINE = {{{"Plan status", "planning_status"},
                                              {"Plan paused", "planning_paused"},
                                              {"Returning to dock", "recharging_status"},
                                              {"Person detection", "person_detect"},
                                              {"Left wheel distance", "odometer_left"},
                                              {"Right wheel distance", "odometer_right"}}};
constexpr std::array<Labelled, 3> RANGES = {
    {{"Left front", "ultrasonic_lf"}, {"Center", "ultrasonic_mt"}, {"Right front", "ultrasonic_rf"}}};

// The value is borrowed, not copied, so a Latest must not outlive the rows it came from.
struct Latest {
  const sqlite::Value* value = nullptr;
  std::optional<double> age;
};

// Finds the newest value of one column by walking the rows from the back. With now at 1000, a
// temperature at 900 and a null at 990, it returns the temperature with an age of 100.
class Newest {
 public:
  Newest(const sqlite::Rows& rows, double now) : rows_(rows), now_(now), ts_(rows, "ts") {}
  // The newest non-null value of the column with its age, or absent.
  std::optional<Latest> of(std::string_view column) const {
    const row_columns::Column values(rows_, column);
    // A column that was not selected looks the same to callers as one holding only nulls.
    if (!values.selected()) return std::nullopt;
    for (auto it = rows_.rbegin(); it != rows_.rend(); ++it) {
      const sqlite::Value& v = values(*it);
      if (v.is_null()) continue;
      std::optional<double> ts = ts_.real(*it);
      // A row without a readable time still gives its value, just without an age.
      return Latest{&v, ts ? std::optional(now_ - *ts) : std::nullopt};
    }
    return std::nullopt;
  }

 private:
  const sqlite::Rows& rows_;
  const double now_;
  const row_columns::Column ts_;
};

// Turns a value into the whole number it is judged by. Numeric text is parsed, so "0" passes as a
// fault's good value just as 0 does; null and blobs stay unjudged.
std::optional<std::int64_t> as_integer(const sqlite::Value& value) {
  if (value.is_integer()) return value.integer();
  if (value.is_real()) return num_text::truncate_to_integer(*value.real());
  if (value.is_text()) return num_text::parse_integer(*value.text());
  return std::nullopt;
}

std::optional<double> as_real(const sqlite::Value& value) {
  if (value.is_text()) return num_text::parse_real(*value.text());
  return value.real();
}

// A blob is shown as null instead of being passed on.
Json value_json(const sqlite::Value& value) { return value.is_blob() ? Json(nullptr) : value.to_json(); }

// An unknown age comes out as 0.0, the same as a fresh reading; 12.34 comes out as 12.3.
double age_json(const std::optional<double>& age) {
  return age && *age != 0.0 ? num_text::round_half_even(*age, 1) : 0.0;
}

// One reading per column that has a value, so a column without data yields no entry. The verdict
// is absent when the value is not a whole number, which is different from a bad one.
template <std::size_t N>
std::vector<Reading> readings(const Newest& newest, const std::array<Labelled, N>& table, std::int64_t good) {
  std::vector<Reading> out;
  for (const auto& [label, column] : table) {
    std::optional<Latest> latest = newest.of(column);
    if (!latest) continue;
    std::optional<std::int64_t> n = as_integer(*latest->value);
    out.push_back({std::string(column), std::string(label), value_json(*latest->value), latest->age,
                   n ? std::optional(*n == good) : std::nullopt});
  }
  return out;
}

// Adds to the group without clearing it, which lets several sources share one object. Columns
// without a value leave their key out.
template <std::size_t N>
void fill_group(Json& group, const Newest& newest, const std::array<Labelled, N>& table) {
  for (const auto& [label, column] : table) {
    std::optional<Latest> latest = newest.of(column);
    if (!latest) continue;
    group[std::string(label)] =
        Json{{"value", value_json(*latest->value)}, {"field", std::string(column)}, {"ageS", age_json(latest->age)}};
  }
}

// Derives disk texts that no single column holds. With 30e9 bytes free and 90e9 used, the total is
// 120e9, giving "30.0 GB of 120 GB" free and "75%" used.
void computer_extras(Json& computer, const Newest& newest) {
  if (std::optional<Latest> free = newest.of("robot_disk_free")) {
    if (std::optional<double> free_bytes = as_real(*free->value)) {
      double used = 0.0;
      // Unknown use counts as 0, which makes the total equal to the free space.
      if (std::optional<Latest> u = newest.of("robot_disk_used")) used = as_real(*u->value).value_or(0.0);
      const double total = *free_bytes + used;
      std::string text = num_text::fixed(*free_bytes / 1e9, 1) + " GB";
      if (total != 0.0) text += " of " + num_text::fixed(total / 1e9, 0) + " GB";
      computer["Robot disk free"] = Json{{"value", text}, {"ageS", age_json(free->age)}};
      // The total is the divisor, so a total of 0 leaves the percentage out.
      if (total != 0.0) {
        computer["Robot disk used"] =
            Json{{"value", num_text::fixed(100.0 * used / total, 0) + "%"}, {"ageS", age_json(free->age)}};
      }
    }
  }
  if (std::optional<Latest> files = newest.of("robot_ros_dir_bytes")) {
    std::optional<double> bytes = as_real(*files->value);
    // Zero bytes are treated like no reading, and no entry appears.
    if (bytes && *bytes != 0.0) {
      computer["Robot working files"] =
          Json{{"value", num_text::fixed(*bytes / 1e9, 1) + " GB"}, {"ageS", age_json(files->age)}};
    }
  }
}

// The limits are tested before the plain distance, so special values never show as millimetres:
// 9999 or more is "clear", -1 is "unavailable" and 350 is "350 mm".
std::string range_text(double mm) {
  if (mm >= 9999) return "clear";
  if (mm < 0) return "unavailable";
  if (mm == 0) return "no echo";
  return num_text::fixed(mm, 0) + " mm";
}

// An unjudged reading gets a null verdict, so a page can tell it from a bad one. The column and
// age of a reading are not passed on here.
Json reading_list(const std::vector<Reading>& list) {
  Json out = Json::array();
  for (const Reading& r : list) {
    out.push_back({{"label", r.label}, {"value", r.value}, {"ok", r.ok ? Json(*r.ok) : Json(nullptr)}});
  }
  return out;
}

}  // namespace

bool Health::all_clear() const {
  for (const auto* list : {&faults, &links}) {
    for (const Reading& r : *list) {
      // Compares with false on purpose: an absent verdict is not equal to false and so raises no
      // alarm, whereas !r.ok would count it as a failure. With no readings the answer is therefore
      // true.
      if (r.ok == false) return false;
    }
  }
  return true;
}

Json Health::to_json() const {
  return Json{{"allClear", all_clear()},
              {"faults", reading_list(faults)},
              {"links", reading_list(links)},
              {"services", reading_list(services)},
              {"corrections", corrections},
              {"computer", computer},
              {"connectivity", connectivity},
              {"charging", charging},
              {"inventory", inventory},
              {"machine", machine},
              {"ranges", ranges},
              {"snapshotAgeS", snapshot_age_s ? Json(*snapshot_age_s) : Json(nullptr)},
              {"cpuTrend", cpu_trend}};
}

// Expects rows oldest first; in the other order Newest would return the oldest values. Empty rows
// give a default Health with no readings.
Health build(const sqlite::Rows& rows, double now) {
  Health health;
  if (rows.empty()) return health;
  const Newest newest(rows, now);
  health.faults = readings(newest, FAULTS, 0);
  health.links = readings(newest, LINKS, 1);
  fill_group(health.corrections, newest, CORRECTIONS);
  fill_group(health.computer, newest, COMPUTER);
  // Writes into the same object as the table above, next to the plain computer readings.
  computer_extras(health.computer, newest);
  fill_group(health.connectivity, newest, CONNECTIVITY);
  fill_group(health.charging, newest, CHARGING);
  fill_group(health.inventory, newest, INVENTORY);
  if (std::optional<Latest> state = newest.of("working_state")) {
    std::optional<std::int64_t> n = as_integer(*state->value);
    // An absent number equals neither 0 nor 1, so unreadable and other states fall through to the
    // raw value.
    Json value = n == 0 ? Json("Standby") : n == 1 ? Json("Working") : value_json(*state->value);
    health.machine["Activity"] = Json{{"value", value}, {"ageS", 0.0}};
  }
  fill_group(health.machine, newest, MACHINE);
  for (const auto& [label, column] : RANGES) {
    std::optional<Latest> latest = newest.of(column);
    if (!latest) continue;
    std::optional<double> mm = as_real(*latest->value);
    // A value that is no number has no range text, so that sensor is left out.
    if (!mm) continue;
    health.ranges[std::string(label)] = Json{{"value", range_text(*mm)}, {"ageS", age_json(latest->age)}};
  }
  // The newest CPU temperature stands for the age of the whole snapshot. It stays unrounded, and
  // absent when there is no such reading.
  if (std::optional<Latest> cpu = newest.of("cpu_temp_c")) health.snapshot_age_s = cpu->age;
  const row_columns::Column ts(rows, "ts"), cpu(rows, "cpu_temp_c");
  std::vector<Json> trend;
  for (const sqlite::Row& row : rows) {
    const sqlite::Value& v = cpu(row);
    // Rows without a temperature take no place in the trend, so its points need not be evenly
    // spaced.
    if (v.is_null()) continue;
    trend.push_back({{"ts", value_json(ts(row))}, {"value", value_json(v)}});
  }
  // Keeps the newest points, still oldest first: three more than CPU_TREND_POINTS start at index
  // 3. The test comes first because the subtraction is unsigned and would wrap on a short trend.
  const std::size_t from = trend.size() > CPU_TREND_POINTS ? trend.size() - CPU_TREND_POINTS : 0;
  for (std::size_t i = from; i < trend.size(); ++i) health.cpu_trend.push_back(std::move(trend[i]));
  return health;
}

// A column whose last value lies further back than the rows read is missing from the result, so
// the limit also decides how old a shown value can be.
Health build_newest(storage::SampleReads& store, std::int64_t limit, double now) {
  sqlite::Rows rows = storage::reads::newest_core_rows(store, "", COLUMNS, limit);
  // The newest rows come first from the read, while build() looks for the newest at the back.
  std::reverse(rows.begin(), rows.end());
  return build(rows, now);
}

}  // namespace corvale::health
