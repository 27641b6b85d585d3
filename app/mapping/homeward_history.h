// The journeys home that went badly, for the trouble panel: the robot's homeward runs in a
// window, read from the recording, with each stall placed on the map from the yard origin.
// Docks come from the newest stored yard map. Reads go through the store given (database
// errors reach the caller); a missing map, origin or position only leaves things out.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/base/json.h"
#include "app/insight/homeward.h"
#include "app/mapping/mapping_origin.h"
#include "app/store/record_store.h"

namespace corvale::mapping {

inline constexpr double HOMEWARD_LOOKBACK_S = 2592000.0;
inline constexpr std::size_t HOMEWARD_RUNS_SHOWN = 10;
// A stall is placed from the positioned sample nearest its end, when one is this close.
inline constexpr double PLACE_WITHIN_S = 30.0;

// The charging points (robot frame) of every allchargingData entry of the serial's newest
// stored yard map that has both x and y; empty on any failure.
std::vector<homeward::Dock> dock_positions(storage::RecordStore& store, const storage::Serial& serial);

struct HomewardWindow {
  std::optional<double> since;  // default: now minus HOMEWARD_LOOKBACK_S
  std::optional<double> until;
};

// The runs that struggled, newest first, at most HOMEWARD_RUNS_SHOWN: {ts, minutes, distance,
// unit, rate, arrived, stalls: [{east, north, sentence, ts, seconds, drove, short, took}]},
// distances in feet unless `metric`.
Json homeward_history(storage::RecordStore& store, Origins& origins, const std::filesystem::path& db,
                      const storage::Serial& serial, const HomewardWindow& window, double now, bool metric);

}  // namespace corvale::mapping
