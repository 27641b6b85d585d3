// Read-only questions to a robot on the LAN, through its own MQTT broker: one short-lived
// connection per question, and an allow-list checked before anything connects, so this
// path can never move the machine or change its settings. The caller's thread blocks for
// at most the time limit; the connection is closed in every case. Never retries.
#pragma once

#include <array>
#include <string_view>

#include "app/base/errors.h"
#include "app/base/json.h"

namespace corvale::request {

// The only commands this module sends.
inline constexpr std::array<std::string_view, 5> READ_ONLY_COMMANDS = {"get_map", "read_gps_ref", "read_all_plan",
                                                                       "get_device_msg", "get_connect_wifi_name"};

// The robot could not be reached, did not answer in time, answered with a failing state,
// or sent a map that cannot be decoded.
class RequestError : public Error {
 public:
  using Error::Error;
  std::string_view kind() const noexcept override { return "request_error"; }
};

// A command outside READ_ONLY_COMMANDS.
class NotAllowed : public ValueError {
 public:
  using ValueError::ValueError;
  std::string_view kind() const noexcept override { return "not_allowed"; }
};

// Sends `command` to the robot `serial` and returns the whole reply envelope (`topic`,
// `state`, `msg`, `data`). The command goes out only after the broker acknowledged the
// reply subscription, so a fast answer is not missed; replies to other commands are
// ignored. `timeout` bounds the connection and, after it, the wait for the reply.
Json request(std::string_view host, std::string_view serial, std::string_view command,
             const Json& payload = Json::object(), int port = 1883, double timeout = 30.0);

// The robot's yard map: decode_map_reply of a get_map request.
Json fetch_map(std::string_view host, std::string_view serial, int port = 1883, double timeout = 45.0);

// The map in a get_map reply: `data` as it stands when it is an object, else `data` is
// base64 of a zlib stream of the map's JSON (inflated to at most codec::MAX_INFLATED_BYTES).
Json decode_map_reply(const Json& reply);

}  // namespace corvale::request
