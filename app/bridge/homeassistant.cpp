/*
 * Turns the newest recorded values into the words and numbers Home Assistant shows.
 * latest_snapshot gathers one value per column from the store, and state_payload reduces them to a
 * flat document without touching the store itself. robot_state joins the two for one robot, and
 * api_payload repeats that for each robot with a serial. Nothing is kept between calls, so every
 * request queries the store again.
 */
#include "app/bridge/homeassistant.h"

#include <cmath>

#include "app/base/num_text.h"
#include "app/robot/heads.h"
#include "app/store/reads/latest_values.h"

namespace corvale::homeassistant {

namespace {

// A missing key and a value that is not a number both come back empty, so callers treat them
// alike.
std::optional<double> number(const Json& latest, std::string_view key) {
  const auto found = latest.find(key);
  if (found == latest.end() || !found->is_number()) return std::nullopt;
  return found->get<double>();
}

bool nonzero(const Json& latest, std::string_view key) {
  const auto value = number(latest, key);
  return value && *value != 0;
}

std::string rtk_word(std::int64_t status) {
  switch (status) {
    case 4:
      return "Fixed";
    case 5:
      return "Float";
    case 1:
      return "Single";
    case 2:
      return "DGPS";
    default:
      return "Acquiring";
  }
}

}  // namespace

// Each column is searched separately, so the values may come from different samples, some far
// older than others.
Snapshot latest_snapshot(storage::RecordStore& store, const std::string& serial, Clock& clock) {
  Snapshot snapshot;
  for (const std::string& column : SNAPSHOT_COLUMNS) {
    const auto rows = storage::reads::newest_reading(store, column, serial);
    if (!rows.empty()) snapshot.latest[column] = rows.front()["v"].to_json();
  }
  // The limit is strict: a sample 89 seconds old is online, one 90 seconds old is not. With no
  // sample at all, online stays false.
  if (const auto newest = storage::reads::newest_sample_ts(store, serial))
    snapshot.online = clock.wall() - *newest < ONLINE_WITHIN_S;
  return snapshot;
}

// Only battery and rtk can be left out; charging, activity and error_code are set whatever is
// missing.
Json state_payload(const Json& latest, bool online) {
  Json state = {{"online", online}};
  if (const auto battery = number(latest, "battery_capacity")) {
    // Halves go to the even neighbour: 84.5 becomes 84 and 85.5 becomes 86.
    state["battery"] = static_cast<std::int64_t>(num_text::round_half_even(*battery, 0));
  }
  const auto charge_state = number(latest, "charge_state");
  const auto battery_charging = number(latest, "battery_charging");
  // Either source is enough, but battery_charging must exceed 1: a reading of exactly 1 does not
  // count.
  const bool charging = (charge_state && *charge_state == 2) || (battery_charging && *battery_charging > 1);
  state["charging"] = charging;
  // The first match wins, so a charging robot that still has a recharge state set reads as
  // Charging, not as returning.
  if (charging) {
    state["activity"] = CHARGING;
  } else if (nonzero(latest, "recharge_state") || nonzero(latest, "recharging_status")) {
    state["activity"] = RETURNING;
  } else if (number(latest, "working_state") == 1.0 || number(latest, "hb_working_state") == 1.0) {
    state["activity"] = WORKING;
  } else {
    state["activity"] = STANDBY;
  }
  if (const auto rtk = number(latest, "rtk_status")) state["rtk"] = rtk_word(static_cast<std::int64_t>(*rtk));
  auto fault = number(latest, "abnormal_error_code");
  // The fallback is for an absent value only: an abnormal_error_code of 0 gives "OK" even when
  // error_code holds a fault.
  if (!fault) fault = number(latest, "error_code");
  state["error_code"] = !fault || *fault == 0 ? std::string("OK") : std::to_string(static_cast<std::int64_t>(*fault));
  return state;
}

// An empty firmware text counts as unknown, so the device entry omits it.
DeviceFacts device_facts(const Json& latest) {
  DeviceFacts facts;
  const Json firmware = member_or_null(latest, "fw_version");
  if (firmware.is_string() && !firmware.get<std::string>().empty()) facts.firmware = firmware.get<std::string>();
  facts.head_type = heads::whole_number(member_or_null(latest, "head_type"));
  return facts;
}

Json robot_state(storage::RecordStore& store, const std::string& serial, const std::string& name, Clock& clock) {
  const Snapshot snapshot = latest_snapshot(store, serial, clock);
  Json robot = {{"serial", serial}, {"name", name.empty() ? std::string("Yarbo") : name}};
  const Json state = state_payload(snapshot.latest, snapshot.online);
  for (auto it = state.begin(); it != state.end(); ++it) robot[it.key()] = it.value();
  return robot;
}

// Robots without a serial are skipped, because an empty serial would make the queries answer for
// every robot together.
Json api_payload(storage::RecordStore& store, const std::vector<config::Robot>& robots, const std::string& version,
                 Clock& clock) {
  Json listed = Json::array();
  for (const auto& robot : robots) {
    if (!robot.serial.empty()) listed.push_back(robot_state(store, robot.serial, robot.name, clock));
  }
  return {{"corvale", {{"version", version}, {"manufacturer", "Corvale"}}}, {"robots", listed}};
}

}  // namespace corvale::homeassistant
