// What is true of the robot right now, from its newest samples: fault codes, links,
// correction-stream quality, its own computer, connectivity, charging, firmware inventory,
// machine state and the ultrasonic ranges. Most of these come only with the periodic
// snapshot, so each is its most recent non-null value with the age of that reading: a
// stale number shown as current is worse than none. Pure; groups keep their table order.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/base/json.h"
#include "app/store/record_store.h"
#include "app/store/sqlite_row.h"

namespace corvale::health {

inline constexpr std::array<std::string_view, 58> COLUMNS = {"abnormal_error_code",
                                                             "abnormal_ctrl_error",
                                                             "charge_error",
                                                             "battery_temp_err",
                                                             "battery_comms_state",
                                                             "head_comms_state",
                                                             "rtcm_lost_count",
                                                             "rtcm_lost_rate",
                                                             "rtcm_pass_count",
                                                             "rtcm_interval_avg",
                                                             "rtcm_interval_max",
                                                             "rtcm_client_state",
                                                             "rtcm_age",
                                                             "rtcm_source",
                                                             "cpu_temp_c",
                                                             "cpu_usage",
                                                             "mem_available_kb",
                                                             "robot_disk_free",
                                                             "robot_disk_used",
                                                             "robot_ros_dir_bytes",
                                                             "charge_state",
                                                             "charge_current",
                                                             "battery_heating",
                                                             "lte_csq",
                                                             "lte_rsrp",
                                                             "lte_rsrq",
                                                             "lte_rssi",
                                                             "halow_ssid",
                                                             "halow_conn_state",
                                                             "halow_rssi",
                                                             "active_network",
                                                             "base_name",
                                                             "ntrip_region",
                                                             "chassis_fw",
                                                             "ble_version",
                                                             "min_app_version",
                                                             "camera_states",
                                                             "camera_heating",
                                                             "fw_version",
                                                             "body_fw",
                                                             "head_fw",
                                                             "head_sn",
                                                             "head_type",
                                                             "error_code",
                                                             "stuck",
                                                             "obstacle",
                                                             "person_detect",
                                                             "working_state",
                                                             "planning_status",
                                                             "planning_paused",
                                                             "recharging_status",
                                                             "odometer_left",
                                                             "odometer_right",
                                                             "ultrasonic_lf",
                                                             "ultrasonic_mt",
                                                             "ultrasonic_rf",
                                                             "battery_voltage",
                                                             "battery_current"};

inline constexpr std::size_t CPU_TREND_POINTS = 120;

struct Reading {
  std::string key;
  std::string label;
  Json value;  // as recorded
  std::optional<double> age_s;
  std::optional<bool> ok;
};

struct Health {
  std::vector<Reading> faults;
  std::vector<Reading> links;
  std::vector<Reading> services;
  // Label -> {value, field, ageS} (computed entries {value, ageS}), in table order.
  Json corrections = Json::object();
  Json computer = Json::object();
  Json connectivity = Json::object();
  Json charging = Json::object();
  Json inventory = Json::object();
  Json machine = Json::object();
  Json ranges = Json::object();
  std::optional<double> snapshot_age_s;
  Json cpu_trend = Json::array();  // {ts, value}, oldest first
  bool all_clear() const;
  // allClear, faults, links, services ({label, value, ok}), the groups, snapshotAgeS, cpuTrend.
  Json to_json() const;
};

// Rows oldest first, each with `ts` and the columns of COLUMNS; ages are counted to `now`.
Health build(const sqlite::Rows& rows, double now);

// The summary of the store's newest `limit` samples of every robot; throws what the query throws.
Health build_newest(storage::SampleReads& store, std::int64_t limit, double now);

}  // namespace corvale::health
