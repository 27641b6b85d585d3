/*
 * Turns a robot's JSON payload into a row of sample columns, and finds the scalar values that no
 * column path names. A table of column specifications, built once on first use, drives both jobs.
 * Extraction wraps the payload in a Payload, which indexes the top-level members and keeps parsed
 * GNSS records, then runs each column's derive function or tries its paths in turn. The census
 * walks the same payload against the sorted list of known paths. Rows and SQL statements follow
 * the table's order, since values are matched to columns by position.
 */
#include "app/store/fields.h"

#include <algorithm>
#include <functional>
#include <span>
#include <unordered_map>

#include "app/base/json_text.h"
#include "app/base/num_text.h"

namespace corvale::fields {
namespace {

using gnss::GgaFix;
using gnss::HeadingLog;

// An empty optional becomes a default FieldValue, which stands for "no value" throughout the
// extraction code.
template <typename T>
FieldValue or_absent(const std::optional<T>& v) {
  if (!v) return {};
  return *v;
}

// "a.b.c" gives a, b and c. A path without a dot gives itself, and an empty one gives a single
// empty key, so keys[0] always exists. The keys are views into `path`, whose text must outlive
// them.
std::vector<std::string_view> split_path(std::string_view path) {
  std::vector<std::string_view> keys;
  for (std::size_t dot = path.find('.'); dot != std::string_view::npos; dot = path.find('.')) {
    keys.push_back(path.substr(0, dot));
    path.remove_prefix(dot + 1);
  }
  keys.push_back(path);
  return keys;
}

// Steps from `at` through keys[first...]; null when a step is missing or not an object.
const Json* walk(const Json* at, const std::vector<std::string_view>& keys, std::size_t first) {
  // A caller that has already resolved the leading keys starts at a later index; when `first` is
  // past the end, `at` comes back unchanged.
  for (std::size_t i = first; i < keys.size() && at != nullptr; ++i) {
    if (!at->is_object()) return nullptr;
    auto found = at->find(keys[i]);
    // A member holding JSON null still yields a pointer. Null pointers mean "not there", so
    // callers that treat both alike test is_null as well.
    at = found == at->end() ? nullptr : &*found;
  }
  return at;
}

// A top-level member that is an object, or null.
const Json* object_at(const Payload& payload, std::string_view key) {
  const Json* found = payload.member(key);
  return found != nullptr && found->is_object() ? found : nullptr;
}

// A decimal text as an integer: exact when it is written as one (beyond 2^53 a detour
// through a real would change it), else read as a real and truncated.
std::optional<std::int64_t> integer_of_text(std::string_view text) {
  // "9007199254740993" is 2^53 + 1: read as a real it would come back as 9007199254740992. A text
  // such as "12.7" takes the second route and gives 12.
  if (std::optional<std::int64_t> exact = num_text::parse_integer(text)) return exact;
  if (std::optional<double> real = num_text::parse_real(text)) return num_text::truncate_to_integer(*real);
  return std::nullopt;
}

// ---- Derived columns -------------------------------------------------------------------

template <typename Record, typename Getter>
FieldValue read(const std::optional<Record>& record, Getter get) {
  // Two kinds of absence end up the same: no record in the payload, and a record whose field is
  // empty. std::invoke accepts a pointer to member as well as a free function, so
  // &GgaFix::latitude and gnss::tracking_margin can both serve as `get`.
  if (!record) return {};
  return or_absent(std::invoke(get, *record));
}

// The getter is a template argument, not a captured value, so each instantiation is a plain
// function that fits the table's Derive pointer. The fix is cached in the payload, and the rover
// GGA columns share one parse.
template <auto Get>
FieldValue rover_gga(Payload& payload) {
  return read(payload.rover_fix(), Get);
}

template <auto Get>
FieldValue base_gga(Payload& payload) {
  return read(payload.base_fix(), Get);
}

template <auto Get>
FieldValue heading(Payload& payload) {
  return read(payload.rover_heading(), Get);
}

// Present whenever the log is: a log without mask bits gives the empty text.
std::optional<std::string> band_list(const HeadingLog& log) {
  std::string joined;
  for (std::string_view band : gnss::bands(log)) {
    if (!joined.empty()) joined += ", ";
    joined += band;
  }
  return joined;
}

std::optional<std::int64_t> trustworthy_flag(const HeadingLog& log) {
  // Without a position type word the answer is "no value" and not 0, so a log that does not say
  // stays distinct from one judged untrustworthy.
  if (!log.pos_type || log.pos_type->empty()) return std::nullopt;
  return gnss::heading_trustworthy(log) ? 1 : 0;
}

// The interface with the lowest non-negative priority; the first considered wins a tie.
FieldValue active_network(Payload& payload) {
  const Json* priorities = object_at(payload, "route_priority");
  // The second spelling is consulted when the first is missing or not an object; the two are never
  // merged.
  if (priorities == nullptr) priorities = object_at(payload, "RoutePriority");
  if (priorities == nullptr) return {};
  static constexpr std::pair<std::string_view, std::string_view> interfaces[] = {
      {"hg0", "Halow"}, {"wlan0", "Wifi"}, {"wwan0", "4G"}};
  std::optional<std::string_view> winner;
  double best = 0;
  for (auto [name, label] : interfaces) {
    auto found = priorities->find(name);
    if (found == priorities->end() || !found->is_number()) continue;  // booleans are not numbers here
    double priority = found->get<double>();
    if (priority < 0) continue;  // -1: unavailable
    // The strict comparison keeps the earlier interface on a tie. With hg0 at -1, wlan0 at 1 and
    // wwan0 at 1, hg0 is skipped, wlan0 becomes the winner and wwan0 does not replace it, giving
    // "Wifi".
    if (!winner || priority < best) {
      winner = label;
      best = priority;
    }
  }
  if (!winner) return {};
  return std::string(*winner);
}

// system_info keys hold dots themselves ("cpu.Temperature"), so each is one whole key.
const Json* system_value(Payload& payload, std::string_view key) {
  const Json* info = object_at(payload, "system_info");
  if (info == nullptr) return nullptr;
  auto found = info->find(key);
  // A JSON null counts as missing, so callers of this function need no null test of their own.
  return found != info->end() && !found->is_null() ? &*found : nullptr;
}

FieldValue system_real(Payload& payload, std::string_view key) {
  const Json* found = system_value(payload, key);
  return found != nullptr ? to_real(*found) : FieldValue();
}

// These readers exist as functions because a path cannot express such keys: split_path would cut
// "cpu.Usage" into two steps and look for an object named "cpu".
FieldValue cpu_usage(Payload& payload) { return system_real(payload, "cpu.Usage"); }
FieldValue disk_free(Payload& payload) { return system_real(payload, "userdata.disk.availableSize"); }
FieldValue disk_used(Payload& payload) { return system_real(payload, "userdata.disk.usedSize"); }
FieldValue ros_dir_size(Payload& payload) { return system_real(payload, "ros_dir_size"); }
FieldValue mem_available(Payload& payload) { return system_real(payload, "mem.MemAvailable"); }

// Firmware reports the temperature as a number or as a text with its unit: "51.769000 °C".
FieldValue cpu_temperature(Payload& payload) {
  const Json* found = system_value(payload, "cpu.Temperature");
  if (found == nullptr) return {};
  if (found->is_number()) return found->get<double>();
  // A value that is neither number nor text is written out as JSON and then filtered like a text.
  std::string written = found->is_string() ? found->get<std::string>() : json_text::compact(*found);
  std::string kept;
  // "51.769000 °C" leaves "51.769000", which reads as 51.769. The bytes of the degree sign match
  // none of the tests and drop out with the space and the letter. If parse_real rejects what is
  // left, the column has no value.
  for (char c : written) {
    if ((c >= '0' && c <= '9') || c == '.' || c == '-') kept += c;
  }
  return or_absent(num_text::parse_real(kept));
}

FieldValue camera_states(Payload& payload) {
  const Json* cameras = object_at(payload, "camera_state");
  if (cameras == nullptr) return {};
  static constexpr std::pair<std::string_view, std::string_view> slots[] = {
      {"b", "cam_b_state"}, {"l", "cam_l_state"}, {"m", "cam_m_state"}};
  std::string parts;
  // The slot order is fixed here and does not depend on the payload. A slot that is missing or
  // null is left out: states 0 for b and 1 for m, with no l, give "b=0,m=1".
  for (auto [slot, key] : slots) {
    auto found = cameras->find(key);
    if (found == cameras->end() || found->is_null()) continue;
    FieldValue state = to_text(*found);
    if (!std::holds_alternative<std::string>(state)) continue;  // an object or list has no text form
    if (!parts.empty()) parts += ',';
    parts.append(slot).append("=").append(std::get<std::string>(state));
  }
  // With no usable slot the column has no value, not an empty text.
  if (parts.empty()) return {};
  return parts;
}

// ---- The table -------------------------------------------------------------------------

FieldSpec by_path(std::string_view column, std::string_view sql_type, Convert convert,
                  std::initializer_list<std::string_view> paths, std::string_view note) {
  FieldSpec spec{column, sql_type, paths, convert, nullptr, note, {}};
  for (std::string_view path : spec.paths) spec.split.push_back({0, split_path(path)});
  return spec;
}

// This helper and the two after it tie each SQL type to the conversion that produces it, so a
// column's declared type and its values stay in step.
FieldSpec real_at(std::string_view column, std::initializer_list<std::string_view> paths, std::string_view note = {}) {
  return by_path(column, "REAL", to_real, paths, note);
}

FieldSpec integer_at(std::string_view column, std::initializer_list<std::string_view> paths,
                     std::string_view note = {}) {
  return by_path(column, "INTEGER", to_integer, paths, note);
}

FieldSpec text_at(std::string_view column, std::initializer_list<std::string_view> paths, std::string_view note = {}) {
  return by_path(column, "TEXT", to_text, paths, note);
}

// The derive function's result is stored as it is: extract_from does not pass it through
// `convert`, so the function itself must return the right kind of value. With no paths, such a
// column adds nothing to the known paths, and the census does not count the members it reads as
// known on its account.
FieldSpec real_from(std::string_view column, Derive derive, std::string_view note) {
  return {column, "REAL", {}, to_real, derive, note, {}};
}

FieldSpec integer_from(std::string_view column, Derive derive, std::string_view note) {
  return {column, "INTEGER", {}, to_integer, derive, note, {}};
}

FieldSpec text_from(std::string_view column, Derive derive, std::string_view note) {
  return {column, "TEXT", {}, to_text, derive, note, {}};
}

// clang-format off
std::vector<FieldSpec> build_fields() {
  // The order of these entries is the order of the extracted row, so values and column lists
  // depend on it. Where an entry has several paths, the order is a preference: `hb_working_state`
  // looks in HeartBeatMSG first and at the top level next. Two columns may read the same path, as
  // `wheel_left_current` and `wheel_left_amps` do.
  return {
      real_at("x", {"CombinedOdom.x"}, "metres, +X is west"),
      real_at("y", {"CombinedOdom.y"}, "metres, +Y is north"),
      real_at("phi", {"CombinedOdom.phi"}, "heading as the robot reports it (radians)"),
      integer_at("rtk_status", {"RTKMSG.status"}),
      integer_at("rtk_sat_num", {"RTKMSG.sat_num"}),
      real_at("rtk_heading", {"RTKMSG.heading"}),
      real_at("rtk_heading_dop", {"RTKMSG.heading_dop"}),
      integer_at("rtk_heading_status", {"RTKMSG.heading_status"}),
      real_at("rtcm_age", {"rtcm_age"}),
      integer_at("rtcm_source", {"rtcm_info.current_source_type"}),
      integer_at("base_status", {"base_status"}),
      real_at("odom_confidence", {"combined_odom_confidence"}),
      real_at("pos_devia_dis", {"pos_devia_dis"}),
      real_from("latitude", rover_gga<&GgaFix::latitude>, "rover GGA latitude"),
      real_from("longitude", rover_gga<&GgaFix::longitude>, "rover GGA longitude"),
      integer_from("gga_quality", rover_gga<&GgaFix::quality>, "rover GGA fix quality"),
      integer_from("gga_sats", rover_gga<&GgaFix::satellites>, "rover GGA satellites in use"),
      real_from("gga_hdop", rover_gga<&GgaFix::hdop>, "rover GGA HDOP"),
      real_from("gga_altitude", rover_gga<&GgaFix::altitude_m>, "rover GGA altitude, metres"),
      real_from("gga_correction_age", rover_gga<&GgaFix::correction_age_s>, "rover GGA age of corrections, seconds"),
      real_from("base_latitude", base_gga<&GgaFix::latitude>, "base station GGA latitude"),
      real_from("base_longitude", base_gga<&GgaFix::longitude>, "base station GGA longitude"),
      integer_from("base_quality", base_gga<&GgaFix::quality>, "base station GGA fix quality"),
      integer_from("sv_tracked", heading<&HeadingLog::sv_tracked>, "HEADINGA satellites tracked"),
      integer_from("sv_used", heading<&HeadingLog::sv_used>, "HEADINGA satellites in the solution"),
      integer_from("sv_obs", heading<&HeadingLog::sv_obs>, "HEADINGA satellites above the elevation mask"),
      integer_from("sv_multi_freq", heading<&HeadingLog::sv_multi_freq>, "HEADINGA multi-frequency satellites used"),
      integer_from("sv_tracking_margin", heading<gnss::tracking_margin>, "HEADINGA tracked minus used"),
      text_from("heading_sol_status", heading<&HeadingLog::sol_status>, "HEADINGA solution status word"),
      text_from("heading_pos_type", heading<&HeadingLog::pos_type>, "HEADINGA position (solution) type word"),
      real_from("heading_stddev", heading<&HeadingLog::heading_stddev>, "HEADINGA heading standard deviation"),
      text_from("gnss_bands", heading<band_list>, "HEADINGA band labels joined by \", \""),
      real_from("heading_baseline_m", heading<&HeadingLog::baseline_m>, "HEADINGA baseline length, metres"),
      real_from("heading_baseline_error", heading<gnss::baseline_error>, "HEADINGA baseline error, metres"),
      integer_from("heading_trustworthy", heading<trustworthy_flag>, "1 or 0 from HEADINGA"),
      integer_from("gps_glonass_mask", heading<&HeadingLog::gps_glonass_mask>, "HEADINGA signal mask"),
      integer_from("galileo_beidou_mask", heading<&HeadingLog::galileo_beidou_mask>, "HEADINGA signal mask"),
      real_at("wheel_left", {"WheelSpeedMSG.left"}),
      real_at("wheel_right", {"WheelSpeedMSG.right"}),
      real_at("odometer_left", {"WheelSpeedMSG.dist_left"}),
      real_at("odometer_right", {"WheelSpeedMSG.dist_right"}),
      real_at("blade_left_rpm", {"mower_head_info03.left_blade_motor_rpm"}),
      real_at("blade_right_rpm", {"mower_head_info04.right_blade_motor_rpm"}),
      real_at("blade_left_current", {"mower_head_info03.left_blade_motor_current"}),
      real_at("blade_right_current", {"mower_head_info04.right_blade_motor_current"}),
      real_at("ultrasonic_lf", {"ultrasonic_msg.lf_dis"}),
      real_at("ultrasonic_mt", {"ultrasonic_msg.mt_dis"}),
      real_at("ultrasonic_rf", {"ultrasonic_msg.rf_dis"}),
      integer_at("recharge_state", {"BodyMsg.recharge_state"}),
      integer_at("plan_id", {"planId"}),
      integer_at("plan_area_id", {"cleanAreaId"}),
      integer_at("plan_state", {"state"}),
      integer_at("plan_running_state", {"runningState"}),
      real_at("plan_area_done", {"actualCleanArea"}),
      real_at("plan_area_total", {"totalCleanArea"}),
      real_at("plan_area_finished", {"finishCleanArea"}),
      real_at("plan_duration_s", {"duration"}),
      real_at("plan_left_time_s", {"leftTime"}),
      real_at("plan_total_time_s", {"totalTime"}),
      real_at("plan_battery_used", {"battery_consumption"}),
      real_at("plan_start_time", {"startTime"}),
      integer_at("working_state", {"StateMSG.working_state"}),
      integer_at("hb_working_state", {"HeartBeatMSG.working_state", "working_state"}, "heartbeats: top level"),
      integer_at("error_code", {"StateMSG.error_code"}),
      integer_at("stuck", {"StateMSG.stuck"}),
      integer_at("obstacle", {"StateMSG.obstacle"}),
      integer_at("planning_status", {"StateMSG.on_going_planning"}),
      integer_at("planning_paused", {"StateMSG.planning_paused"}),
      integer_at("recharging_status", {"StateMSG.on_going_recharging"}),
      integer_at("charging_status", {"StateMSG.charging_status"}),
      integer_at("person_detect", {"StateMSG.person_detect_status"}),
      integer_at("follow_state", {"StateMSG.robot_follow_state"}),
      real_at("battery_capacity", {"BatteryMSG.capacity"}),
      real_at("battery_voltage", {"BatteryMSG.voltage"}),
      real_at("battery_current", {"BatteryMSG.current"}),
      real_at("battery_health", {"BatteryMSG.health"}),
      integer_at("battery_charging", {"BatteryMSG.status"}),
      integer_at("battery_temp_err", {"BatteryMSG.temp_err"}),
      real_at("cell_temp_1", {"BatteryMSG.temperature1"}),
      real_at("cell_temp_2", {"BatteryMSG.temperature2"}),
      real_at("cell_temp_3", {"BatteryMSG.temperature3"}),
      real_at("cell_temp_4", {"BatteryMSG.temperature4"}),
      real_at("cell_temp_5", {"BatteryMSG.temperature5"}),
      real_at("cell_temp_6", {"BatteryMSG.temperature6"}),
      integer_at("wifi_rssi", {"WifiInfo.signal"}),
      integer_at("lte_rssi", {"net_module_status.lte_rssi"}),
      integer_at("halow_rssi", {"halow_status.strength"}),
      text_from("active_network", active_network, "interface carrying traffic: \"Halow\", \"Wifi\" or \"4G\""),
      real_at("ambient_temp", {"EletricMSG.body_ambient_ntc_temp"}),
      real_at("pitch_deg", {"RunningStatusMSG.head_gyro_pitch"}, "degrees; positive is nose-down"),
      real_at("roll_deg", {"RunningStatusMSG.head_gyro_roll"}, "degrees; sideways camber"),
      real_at("wheel_left_current", {"EletricMSG.lwheel_current"}, "amps"),
      real_at("wheel_right_current", {"EletricMSG.rwheel_current"}, "amps"),
      real_at("antenna_baseline_m", {"RTKMSG.gga_atn_dis"}, "metres between the GNSS antennas"),
      real_at("rain_raw", {"RunningStatusMSG.rain_sensor_data"}),
      integer_at("rain_detected", {"mower_head_info01.rain_sensor"}),
      integer_at("sound_enabled", {"StateMSG.enable_sound"}),
      real_at("volume", {"StateMSG.volume"}, "0.0 to 1.0 as reported"),
      integer_at("led_head", {"LedInfoMSG.led_head"}),
      integer_at("head_type", {"HeadMsg.head_type"}),
      text_at("head_sn", {"HeadSerialMsg.head_sn"}),
      text_at("body_fw", {"BodyVersionMsg.body_fw_version"}),
      text_at("head_fw", {"HeadAndVersionCheck.head_firmware_version"}),
      text_at("fw_version", {"version"}),
      integer_at("rtcm_lost_count", {"rtcm_stats_queue.lora.lost_count"}),
      real_at("rtcm_lost_rate", {"rtcm_stats_queue.lora.lost_rate"}),
      integer_at("rtcm_pass_count", {"rtcm_stats_queue.lora.pass_count"}),
      real_at("rtcm_interval_avg", {"rtcm_stats_queue.lora.interval_avg"}),
      real_at("rtcm_interval_max", {"rtcm_stats_queue.lora.interval_max"}),
      integer_at("rtcm_client_state", {"rtcm_client_state.client_state"}),
      integer_at("abnormal_error_code", {"abnormal_msg.error_code"}),
      integer_at("abnormal_ctrl_error", {"abnormal_msg.ctrl_error_code"}),
      integer_at("battery_comms_state", {"abnormal_msg.battery_community_state"}),
      integer_at("head_comms_state", {"abnormal_msg.head_community_state"}),
      integer_at("power_fault_state", {"BodyMsg.power_fault_state"}),
      integer_at("push_pod_fault", {"BodyMsg.push_pod_fault_state"}),
      integer_at("left_wheel_fault", {"BodyMsg.left_wheel_fault_state"}),
      integer_at("right_wheel_fault", {"BodyMsg.right_wheel_fault_state"}),
      integer_at("stop_button_state", {"BodyMsg.body_stop_button_state"}),
      real_at("wheel_left_amps", {"EletricMSG.lwheel_current"}, "same value as wheel_left_current"),
      real_at("wheel_right_amps", {"EletricMSG.rwheel_current"}, "same value as wheel_right_current"),
      real_from("cpu_temp_c", cpu_temperature, "system_info key cpu.Temperature, units stripped"),
      real_from("cpu_usage", cpu_usage, "system_info key cpu.Usage"),
      real_from("robot_disk_free", disk_free, "bytes free on the robot"),
      real_from("robot_disk_used", disk_used, "bytes used on the robot"),
      real_from("robot_ros_dir_bytes", ros_dir_size, "bytes in the robot's working directory"),
      real_from("mem_available_kb", mem_available, "system_info key mem.MemAvailable"),
      integer_at("net_dns_ok", {"NetMSG.dns"}),
      integer_at("net_mqtt_ok", {"NetMSG.mqtt_server"}),
      integer_at("net_ntrip_ok", {"NetMSG.ntrip_service"}),
      integer_at("charge_state", {"wireless_recharge.state"}),
      real_at("charge_current", {"wireless_recharge.output_current"}),
      integer_at("charge_error", {"wireless_recharge.error_code"}),
      real_at("blade_mid_rpm", {"mower_head_info02.middle_blade_motor_rpm"}),
      real_at("blade_mid_current", {"mower_head_info02.middle_blade_motor_current"}),
      integer_at("blade_mid_err", {"mower_head_info02.middle_blade_motor_err"}),
      integer_at("blade_left_err", {"mower_head_info03.left_blade_motor_err"}),
      integer_at("blade_right_err", {"mower_head_info04.right_blade_motor_err"}),
      integer_at("blade_left_overcurrent", {"mower_head_info03.left_blade_motor_over_current_info"}),
      integer_at("blade_mid_overcurrent", {"mower_head_info02.middle_blade_motor_over_current_info"}),
      integer_at("blade_right_overcurrent", {"mower_head_info04.right_blade_motor_over_current_info"}),
      integer_at("lift_motor_err", {"mower_head_info01.lift_motor_err"}),
      real_at("blade_left_temp", {"mower_head_info03.left_blade_motor_temp"}),
      real_at("blade_right_temp", {"mower_head_info04.right_blade_motor_temp"}),
      real_at("blade_mid_temp", {"mower_head_info02.middle_blade_motor_temp"}),
      real_at("charge_temp", {"wireless_recharge.temperature"}),
      integer_at("battery_heating", {"BatteryMSG.heating_status"}),
      integer_at("lte_csq", {"net_module_status.lte_csq"}),
      real_at("lte_rsrp", {"net_module_status.lte_rsrp"}),
      real_at("lte_rsrq", {"net_module_status.lte_rsrq"}),
      text_at("halow_ssid", {"halow_status.ssid"}),
      integer_at("halow_conn_state", {"halow_status.conn_status"}),
      text_at("base_name", {"base_name", "modebase_info.BaseName"}),
      text_at("ntrip_region", {"ntrip_server_type"}),
      text_at("chassis_fw", {"chassis_version_msg.firmware_version"}),
      text_at("ble_version", {"ble_version"}),
      text_at("min_app_version", {"min_app_version"}),
      text_from("camera_states", camera_states, "\"b=0,l=0,m=0\": each camera slot's state"),
      integer_at("camera_heating", {"HubInfoMSG.body_camera_heating"}),
  };
}
// clang-format on

// Numbers the top-level keys: first those the derived columns read, then the first key of
// every path, so that a Payload indexes its members once per message instead of scanning
// them for each of some 130 lookups.
void number_members(detail::Table& table) {
  // Derive functions name their keys in code, where the loop below cannot see them, hence the
  // list. A key left out is still found, but through an ordinary search of the object in
  // Payload::member.
  for (std::string_view key : {"rtk_base_data", "route_priority", "RoutePriority", "system_info", "camera_state"}) {
    table.members.add(key);
  }
  for (FieldSpec& spec : table.fields) {
    for (SplitPath& path : spec.split) {
      // Replaces the 0 that by_path put there; after this, Payload::at can go straight to the
      // indexed member.
      path.member = table.members.add(path.keys[0]);
    }
  }
}

using KnownRange = std::span<const std::string_view>;

// The known paths of `range` that go on from `path` with a dot: those from "path." up to
// "path/" in text order, whatever dots the keys themselves hold. Most objects of a payload
// have a handful of known paths under them or none, so their members are looked up there.
KnownRange known_under(KnownRange range, std::string& path) {
  // The caller's string is edited in place to avoid building two search keys for each object
  // visited.
  path.push_back('.');
  auto first = std::lower_bound(range.begin(), range.end(), std::string_view(path));
  // In ASCII '/' comes right after '.', so everything that starts with "BodyMsg." sorts before
  // "BodyMsg/". "BodyMsg" itself sorts ahead of the range and "BodyMsgX" after it.
  path.back() = '.' + 1;
  auto last = std::lower_bound(first, range.end(), std::string_view(path));
  // Restores the text: the census goes on extending this same string with member names.
  path.pop_back();
  return {first, last};
}

// The known paths under each top-level key, found once here rather than for every member
// of every message by the census.
void range_members(detail::Table& table) {
  const KnownRange known = table.known_sorted;
  for (std::size_t number = 0; number < table.members.size(); ++number) {
    // A copy, because known_under edits the text it is given.
    std::string stem(table.members.key(number));
    KnownRange under = known_under(known, stem);
    // The range is kept as offsets into known_sorted. A key with nothing below it, such as
    // "rtcm_age", gets an empty range whose two offsets are equal, since the empty span still
    // points into the list.
    const auto first = static_cast<std::size_t>(under.data() - known.data());
    table.known_by_member.emplace_back(first, first + under.size());
  }
}

// The steps build on each other: range_members needs both the sorted paths and the member numbers.
// Nothing called from here may go through detail::table(), because its static is still being
// initialised and entering it again is undefined behaviour.
detail::Table build_table() {
  detail::Table table{build_fields(), {}, {}, {}, {}, {}, {}};
  for (const FieldSpec& spec : table.fields) {
    // Recorded before the push, when the size is still the index the column is about to take: x
    // gets 0, y gets 1.
    table.positions.emplace(spec.column, table.columns.size());
    table.columns.push_back(spec.column);
    table.known_paths.insert(spec.paths.begin(), spec.paths.end());
  }
  // Copied in iteration order without a sort, while the searches in known_under and visit_unmapped
  // need text order. known_paths must therefore remain an ordered container.
  table.known_sorted.assign(table.known_paths.begin(), table.known_paths.end());
  number_members(table);
  range_members(table);
  return table;
}

FieldValue extract_from(const FieldSpec& spec, Payload& payload) {
  // A derive function takes precedence, and paths are not consulted when there is one.
  if (spec.derive != nullptr) return spec.derive(payload);
  for (const SplitPath& path : spec.split) {
    const Json* found = payload.at(path);
    // The first path holding something other than null decides, even if its value does not
    // convert. If `base_name` holds an object, the column has no value and
    // "modebase_info.BaseName" is not tried.
    if (found != nullptr && !found->is_null()) return spec.convert(*found);
  }
  return {};
}

void require_object(const Json& payload) {
  if (payload.is_object()) return;
  throw PayloadError(std::string("payload is ") + payload.type_name() + ", not a JSON object");
}

// ---- The unmapped census ---------------------------------------------------------------

// known_under for a top-level key: every first key of a known path is numbered with its
// range, so a key that has no number and holds no dot has no known path under it.
KnownRange known_under_member(KnownRange known, std::string& key) {
  const detail::Table& table = detail::table();
  if (std::optional<std::size_t> number = table.members.find(key)) {
    auto [first, last] = table.known_by_member[*number];
    // The offsets count from the start of known_sorted, so `known` must be the whole list here,
    // not a part of it.
    return known.subspan(first, last - first);
  }
  // A key may hold dots itself. An unnumbered "a.b" can still be the beginning of a known path
  // "a.b.c", whose numbered first key is "a", so it needs the real search.
  if (key.find('.') == std::string::npos) return {};
  return known_under(known, key);
}

// `known` holds every known path that starts with `path` and a dot.
void visit_unmapped(const Json& object, std::string& path, int depth, KnownRange known, const UnmappedWalkFn& each) {
  const std::size_t stem = path.size();
  for (auto item = object.begin(); item != object.end(); ++item) {
    // Removes the previous member's name before the next is appended.
    path.resize(stem);
    path.append(".").append(item.key());
    const Json& child = item.value();
    const UnmappedKind kind = kind_of(child);
    // The first call comes with depth 2, for the second key of a path. Scalars are therefore
    // examined down to three keys, as in "rtcm_stats_queue.lora.lost_count"; an object found at
    // the third key is passed to the callback as ignored and not entered.
    if (kind == UnmappedKind::object && depth < 3) {
      each(UnmappedStep{UnmappedStep::enter, item.key(), kind, path, nullptr});
      visit_unmapped(child, path, depth + 1, known_under(known, path), each);
    } else if (kind != UnmappedKind::scalar) {
      // Covers arrays and nulls as well as objects below the depth limit; the step's kind tells
      // them apart.
      each(UnmappedStep{UnmappedStep::ignored, item.key(), kind, path, nullptr});
    } else if (item.key() == "timestamp" || std::binary_search(known.begin(), known.end(), std::string_view(path))) {
      // A "timestamp" inside any visited object counts as known without being listed in the table.
      each(UnmappedStep{UnmappedStep::known, item.key(), kind, path, nullptr});
    } else {
      // The one step that carries a value. The pointer leads into the payload and is good while
      // that lives.
      each(UnmappedStep{UnmappedStep::report, item.key(), kind, path, &child});
    }
  }
  // The loop leaves the last member's name behind, so the path is cut back to name the object
  // being left and to hand the string back as it came.
  path.resize(stem);
  each(UnmappedStep{UnmappedStep::leave, {}, UnmappedKind::other, path, nullptr});
}

// Each column is preceded by a separator, so the result starts with ", ". That suits insert_sql,
// which appends it to fixed columns, and update_sql has to cut it off.
std::string joined_columns(std::string_view suffix) {
  std::string out;
  for (std::string_view column : FIELD_COLUMNS) out.append(", ").append(column).append(suffix);
  return out;
}

}  // namespace

// ---- Payload ---------------------------------------------------------------------------

Payload::Payload(const Json& json) : json_(json) {
  // For anything but an object members_ stays empty, and member() has to test for that before it
  // indexes.
  if (!json.is_object()) return;
  const auto& numbers = detail::table().members;
  members_.assign(numbers.size(), Member{});
  for (auto item = json.begin(); item != json.end(); ++item) {
    // Keeps pointers into the caller's JSON, which must outlive this Payload and stay unchanged
    // meanwhile. Keys without a number are passed over and remain reachable by name through
    // member().
    if (std::optional<std::size_t> number = numbers.find(item.key())) members_[*number].json = &item.value();
  }
}

const Json* Payload::member(std::string_view key) const {
  if (!json_.is_object()) return nullptr;
  const auto& numbers = detail::table().members;
  // A numbered key is answered from the index even when the payload lacks it: the null pointer set
  // by the constructor already means "absent", so no search follows.
  if (std::optional<std::size_t> number = numbers.find(key)) return members_[*number].json;
  auto found = json_.find(key);
  return found == json_.end() ? nullptr : &*found;
}

// The first key comes from the index, the second from the resuming search, and the rest from walk,
// starting at index 2. A miss in the second step passes a null pointer to walk, which returns it.
// Reading moves the resume position, so one Payload must not be used from several threads at once.
const Json* Payload::at(const SplitPath& path) {
  const Json* top = member(path.member);
  if (top == nullptr || path.keys.size() == 1) return top;
  if (!top->is_object()) return nullptr;
  return walk(key_of_member(path.member, *top, path.keys[1]), path.keys, 2);
}

// The table reads a member's keys mostly in the order robots send them, so a search starts
// where the last one in the same member ended and wraps round; keys are unique in an object,
// so it finds what a search from the start would.
const Json* Payload::key_of_member(std::size_t number, const Json& object, std::string_view key) {
  // get_ref throws when the value is not an object, which is why at() tests the type first.
  const Json::object_t& items = object.get_ref<const Json::object_t&>();
  const std::size_t size = items.size();
  std::size_t& resume = members_[number].resume;
  for (std::size_t seen = 0, at = resume; seen < size; ++seen, ++at) {
    // Also catches a resume position equal to the size, left by a hit on the last key. With three
    // keys and a resume position of 2, the order of search is 2, 0, 1.
    if (at == size) at = 0;
    auto item = items.begin() + static_cast<std::ptrdiff_t>(at);
    if (item->first == key) {
      // Moved on a hit only: looking for a key the robot did not send leaves the position where
      // the next column is likely to find its own.
      resume = at + 1;
      return &item->second;
    }
  }
  return nullptr;
}

// The optional is nested. The outer one records that the payload was parsed, the inner one whether
// a fix was found, so a payload without a fix is also parsed just once.
const std::optional<gnss::GgaFix>& Payload::rover_fix() {
  if (!rover_fix_) rover_fix_.emplace(gnss::rover_fix(json_));
  return *rover_fix_;
}

const std::optional<gnss::GgaFix>& Payload::base_fix() {
  if (!base_fix_) base_fix_.emplace(gnss::base_fix(json_));
  return *base_fix_;
}

const std::optional<gnss::HeadingLog>& Payload::rover_heading() {
  if (!rover_heading_) rover_heading_.emplace(gnss::rover_heading(json_));
  return *rover_heading_;
}

// A function-local static is initialised once even when several threads make the first call
// together, and it is const from then on, so readers need no lock.
const detail::Table& detail::table() {
  static const Table built = build_table();
  return built;
}

// ---- Conversions -----------------------------------------------------------------------

FieldValue to_integer(const Json& value) {
  // true gives 1, 3.9 gives 3 and "12" gives 12. Nulls, arrays and objects have no integer form
  // and give no value.
  switch (value.type()) {
    case Json::value_t::boolean:
      return std::int64_t{value.get<bool>() ? 1 : 0};
    case Json::value_t::number_integer:
      return value.get<std::int64_t>();
    case Json::value_t::number_unsigned: {
      std::uint64_t n = value.get<std::uint64_t>();
      // Larger values are dropped, since the cast would turn 9223372036854775808 (2^63) into a
      // negative number.
      if (n > static_cast<std::uint64_t>(INT64_MAX)) return {};
      return static_cast<std::int64_t>(n);
    }
    case Json::value_t::number_float:
      return or_absent(num_text::truncate_to_integer(value.get<double>()));
    case Json::value_t::string:
      return or_absent(integer_of_text(value.get_ref<const std::string&>()));
    default:
      return {};
  }
}

FieldValue to_real(const Json& value) {
  // is_number is false for booleans, so without this line a flag in a REAL column would be lost.
  if (value.is_boolean()) return value.get<bool>() ? 1.0 : 0.0;
  // Integers beyond 2^53 may be rounded here; columns that need them exact must be INTEGER.
  if (value.is_number()) return value.get<double>();
  if (value.is_string()) return or_absent(num_text::parse_real(value.get_ref<const std::string&>()));
  return {};
}

FieldValue to_text(const Json& value) {
  switch (value.type()) {
    case Json::value_t::string:
      return value.get<std::string>();
    case Json::value_t::boolean:
      // The capitalised spelling is what the sample rows hold, so changing it would leave two
      // spellings in one column.
      return std::string(value.get<bool>() ? "True" : "False");
    case Json::value_t::number_integer:
      return std::to_string(value.get<std::int64_t>());
    // Kept apart from the signed case because a large unsigned value read as signed would print as
    // negative.
    case Json::value_t::number_unsigned:
      return std::to_string(value.get<std::uint64_t>());
    case Json::value_t::number_float:
      return num_text::real_to_text(value.get<double>());
    default:
      return {};
  }
}

// ---- Extraction ------------------------------------------------------------------------

const Json* dig(const Json& payload, std::string_view path) { return walk(&payload, split_path(path), 0); }

// Does not refuse a payload that is not an object, as extract_all does; a column read by path then
// has no value. Each call indexes the payload anew, so use extract_all when several columns are
// wanted.
FieldValue extract(const FieldSpec& spec, const Json& payload) {
  Payload view(payload);
  return extract_from(spec, view);
}

// The row has one entry per field, with absent values kept as empty ones, so an index from
// column_index fits it. All columns share one Payload, and with it the member index and the parsed
// GNSS records.
std::vector<FieldValue> extract_all(const Json& payload) {
  require_object(payload);
  Payload view(payload);
  std::vector<FieldValue> row;
  row.reserve(FIELDS.size());
  for (const FieldSpec& spec : FIELDS) row.push_back(extract_from(spec, view));
  return row;
}

std::optional<std::size_t> column_index(std::string_view column) {
  const auto& positions = detail::table().positions;
  auto found = positions.find(column);
  if (found == positions.end()) return std::nullopt;
  return found->second;
}

// An unknown name throws ValueError, while a row too short for the column throws std::out_of_range
// from at(). The result refers into `row`, so do not pass a temporary and keep the reference.
const FieldValue& value_of(const std::vector<FieldValue>& row, std::string_view column) {
  std::optional<std::size_t> index = column_index(column);
  if (!index) throw ValueError("no sample column named " + std::string(column));
  return row.at(*index);
}

std::map<std::string, Json> unmapped_paths(const Json& payload) {
  std::map<std::string, Json> out;
  // Values are copied, so the map may outlive the payload. Keys with dots can make two members
  // share a path: in {"a": {"b.c": 1, "b": {"c": 2}}} both are "a.b.c", and the one visited later
  // is kept.
  each_unmapped_path(
      payload, [&out](std::string_view path, const Json& value) { out.insert_or_assign(std::string(path), value); });
  return out;
}

// Nulls and arrays end up as `other`, which the census passes over instead of reporting.
UnmappedKind kind_of(const Json& value) {
  if (value.is_object()) return UnmappedKind::object;
  if (value.is_number() || value.is_string() || value.is_boolean()) return UnmappedKind::scalar;
  return UnmappedKind::other;
}

// For {"version": "1", "BatteryMSG": {"capacity": 80, "foo": 5}} the steps are: ignored version,
// enter BatteryMSG, known BatteryMSG.capacity, report BatteryMSG.foo, leave BatteryMSG, and a
// final leave with an empty path.
void walk_unmapped(const Json& payload, const UnmappedWalkFn& each) {
  require_object(payload);
  const KnownRange known = detail::table().known_sorted;
  std::string path;
  for (auto item = payload.begin(); item != payload.end(); ++item) {
    path = item.key();
    const UnmappedKind kind = kind_of(item.value());
    // Top-level scalars are ignored whether or not a column reads them, and "plan_feedback" is
    // skipped whole even when it is an object.
    if (item.key() == "plan_feedback" || kind != UnmappedKind::object) {
      each(UnmappedStep{UnmappedStep::ignored, item.key(), kind, path, nullptr});
      continue;
    }
    each(UnmappedStep{UnmappedStep::enter, item.key(), kind, path, nullptr});
    // Sends the `leave` that matches the `enter` above.
    visit_unmapped(item.value(), path, 2, known_under_member(known, path), each);
  }
  // Closes the payload itself, for which no `enter` was sent.
  each(UnmappedStep{UnmappedStep::leave, {}, UnmappedKind::other, {}, nullptr});
}

void each_unmapped_path(const Json& payload, const UnmappedFn& each) {
  walk_unmapped(payload, [&each](const UnmappedStep& step) {
    // The value pointer is null in the other steps, so the test must come before the dereference.
    // The path is a view of the walker's own string and is valid during the call only.
    if (step.step == UnmappedStep::report) each(step.path, *step.value);
  });
}

// ---- Statements ------------------------------------------------------------------------

std::vector<std::string> sample_column_lines() {
  std::vector<std::string> lines;
  lines.reserve(FIELDS.size());
  // Gives entries such as "x REAL", without separators.
  for (const FieldSpec& spec : FIELDS) lines.push_back(std::string(spec.column) + " " + std::string(spec.sql_type));
  return lines;
}

const std::string& insert_sql() {
  static const std::string sql = [] {
    // The first four parameters are session_id, ts, serial and kind, so the extracted row is bound
    // from the fifth on. The placeholders are counted from FIELDS and the names come from
    // FIELD_COLUMNS; the two must have the same length and order.
    std::string placeholders = "?, ?, ?, ?";
    for (std::size_t i = 0; i < FIELDS.size(); ++i) placeholders += ", ?";
    return "INSERT INTO samples (session_id, ts, serial, kind" + joined_columns("") + ") VALUES (" + placeholders + ")";
  }();
  return sql;
}

const std::string& update_sql() {
  // substr(2) cuts the leading ", ", which would be a syntax error after SET. The row's id is the
  // last parameter, after one for each column.
  static const std::string sql = "UPDATE samples SET " + joined_columns(" = ?").substr(2) + " WHERE id = ?";
  return sql;
}

// SQL parameters cannot stand for names or types, so both are joined into the text. Rows already
// in the table read NULL in the new column.
std::string add_column_sql(const FieldSpec& spec) {
  return "ALTER TABLE samples ADD COLUMN " + std::string(spec.column) + " " + std::string(spec.sql_type);
}

}  // namespace corvale::fields
