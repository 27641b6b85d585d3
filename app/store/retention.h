// How long each kind of recorded data is kept: one set of numbers for the retention pass,
// the settings defaults, the storage page and the move bundle. Constants and one pure
// function; safe from any thread.
#pragma once

#include <array>
#include <string_view>

namespace corvale::retention {

// Samples, with their kept payloads, are kept this many days.
inline constexpr int RECORDING_DAYS = 90;
// Kept payloads of status and heartbeat messages are kept this many days; plan and
// cloud-points payloads live as long as their samples (stripe learning reads them).
inline constexpr int STATUS_RAW_DAYS = 1;
inline constexpr std::array<std::string_view, 2> STATUS_KINDS = {"device_msg", "heart_beat"};
// Stored in the settings once an install has been moved onto this policy.
inline constexpr int POLICY_VERSION = 2;
inline constexpr double DAY_S = 86400.0;

// Timestamps before this are outside the recording window.
constexpr double recording_cutoff(double now, double days = RECORDING_DAYS) { return now - days * DAY_S; }

}  // namespace corvale::retention
