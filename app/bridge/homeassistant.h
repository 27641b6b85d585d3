// What Home Assistant reads of each robot: a flat state summary (online, battery, charging,
// activity, RTK signal, fault code) built from the newest values in the recording, and the
// /api/ha document that carries one per robot. Pure functions over the store's read-only
// queries; safe from any thread the store may be read from.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "app/base/clock.h"
#include "app/base/json.h"
#include "app/bridge/ha_entities.h"
#include "app/settings/config.h"
#include "app/store/record_store.h"

namespace corvale::homeassistant {

// Sample columns read for the state, then for the robot's device entry.
inline const std::vector<std::string> SNAPSHOT_COLUMNS = {
    "battery_capacity", "rtk_status",       "working_state",  "hb_working_state",  "abnormal_error_code", "error_code",
    "charge_state",     "battery_charging", "recharge_state", "recharging_status", "head_type",           "fw_version"};
// A robot heard within this many seconds counts as online.
inline constexpr double ONLINE_WITHIN_S = 90.0;

struct Snapshot {
  Json latest = Json::object();  // column -> newest non-null value; a column with none is absent
  bool online = false;
};

// The newest values of the serial (every robot when empty) and whether it was heard lately.
Snapshot latest_snapshot(storage::RecordStore& store, const std::string& serial, Clock& clock = system_clock());
// The state document: online, battery, charging, activity, rtk, error_code (absent sources
// leave their key out).
Json state_payload(const Json& latest, bool online);
// The robot's firmware and head in the snapshot's newest values.
DeviceFacts device_facts(const Json& latest);
// One robot object of /api/ha: serial, name ("Yarbo" when empty), then the state document.
Json robot_state(storage::RecordStore& store, const std::string& serial, const std::string& name,
                 Clock& clock = system_clock());
// {corvale: {version, manufacturer}, robots: one per active robot with a serial}.
Json api_payload(storage::RecordStore& store, const std::vector<config::Robot>& robots, const std::string& version,
                 Clock& clock = system_clock());

}  // namespace corvale::homeassistant
