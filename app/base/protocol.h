// The robot's MQTT conventions, which every sender follows on the robot's own broker and
// on the maker's cloud brokers alike: topic forms, QoS, payload encoding per sender, the
// reply envelope and how a reply is matched, the command names, time limits and client
// identifier prefixes. Constants and pure functions, safe from any thread.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "app/base/json.h"

namespace corvale::protocol {

// Topics: snowbot/<serial>/app/<command> to the robot, snowbot/<serial>/device/<leaf> from it.
inline constexpr std::string_view TOPIC_ROOT = "snowbot";
inline constexpr std::string_view LEAF_DEVICE_MSG = "DeviceMSG";
inline constexpr std::string_view LEAF_HEART_BEAT = "heart_beat";
inline constexpr std::string_view LEAF_PLAN_FEEDBACK = "plan_feedback";
inline constexpr std::string_view LEAF_CLOUD_POINTS_FEEDBACK = "cloud_points_feedback";
inline constexpr std::string_view LEAF_DATA_FEEDBACK = "data_feedback";  // replies to commands

// Every publish and subscription of the robot link is at most once, never retained.
inline constexpr int QOS = 0;

std::string command_topic(std::string_view serial, std::string_view command);
std::string device_topic(std::string_view serial, std::string_view leaf);
std::string reply_topic(std::string_view serial);  // the data_feedback leaf

// Commands this program sends itself (the map editor and the cloud facades add their own).
namespace command {
inline constexpr std::string_view GET_CONTROLLER = "get_controller";
inline constexpr std::string_view SET_WORKING_STATE = "set_working_state";
inline constexpr std::string_view EMERGENCY_UNLOCK = "emergency_unlock";
inline constexpr std::string_view WIRELESS_CHARGING_CMD = "wireless_charging_cmd";
inline constexpr std::string_view CMD_VEL = "cmd_vel";
inline constexpr std::string_view DSTOP = "dstop";
inline constexpr std::string_view MOWER_SPEED_CMD = "mower_speed_cmd";
inline constexpr std::string_view BLOWER_SPEED = "blower_speed";
inline constexpr std::string_view MOWER_TARGET_CMD = "mower_target_cmd";
inline constexpr std::string_view PUSH_ROD_TARGET = "push_rod_target";
inline constexpr std::string_view SET_CHUTE_ANGLE = "set_chute_angle";
inline constexpr std::string_view LIGHT_CTRL = "light_ctrl";
inline constexpr std::string_view SET_MANUL_CAMERA_CHECK = "set_manul_camera_check";
inline constexpr std::string_view CAMERA_TOGGLE = "camera_toggle";
inline constexpr std::string_view PAUSE = "pause";
inline constexpr std::string_view RESUME = "resume";
inline constexpr std::string_view START_PLAN = "start_plan";
inline constexpr std::string_view STOP = "stop";
inline constexpr std::string_view CMD_RECHARGE = "cmd_recharge";
inline constexpr std::string_view GET_DEVICE_MSG = "get_device_msg";
inline constexpr std::string_view GET_MAP = "get_map";
inline constexpr std::string_view READ_ALL_PLAN = "read_all_plan";
inline constexpr std::string_view GET_PLAN_FEEDBACK = "get_plan_feedback";
inline constexpr std::string_view READ_GPS_REF = "read_gps_ref";
inline constexpr std::string_view GET_CONNECT_WIFI_NAME = "get_connect_wifi_name";
}  // namespace command

// The commands whose reply on data_feedback the senders wait for.
inline constexpr std::array<std::string_view, 5> ANSWERED_COMMANDS = {command::GET_CONTROLLER, command::GET_DEVICE_MSG,
                                                                      command::GET_MAP, command::READ_ALL_PLAN,
                                                                      command::GET_PLAN_FEEDBACK};
bool is_answered(std::string_view command);

// Firmware: "major.minor.patch", three whole numbers; anything else is unknown.
using Firmware = std::array<int, 3>;
inline constexpr Firmware FIRST_COMPRESSED_FIRMWARE = {3, 9, 0};
std::optional<Firmware> parse_firmware(std::string_view text);
// The firmware of a status object: `version`, else `BodyVersionMsg.body_fw_version`.
std::optional<Firmware> firmware_of(const Json& status);

// Who sends decides how the payload is encoded: the control link and the LAN requests
// always compress; the cloud side compresses only for a known firmware of 3.9.0 or later,
// since older firmware reads only the plain bytes.
enum class Sender { control_link, lan_request, cloud_ask, cloud_client };
bool compresses(Sender sender, const std::optional<Firmware>& firmware);

// The outgoing bytes: compact JSON, zlib-compressed when `compressed`. A command without
// arguments sends the empty object.
std::string encode_command(const Json& payload, bool compressed);
// Incoming bytes as JSON (zlib first, then plain), or absent when neither decodes.
std::optional<Json> decode_payload(std::string_view bytes);

// Reply envelope on data_feedback: {"topic": command, "state": 0, "msg": text, "data": answer}.
// A reply answers `command` when it is an object whose `topic` is that name.
bool is_reply_to(const Json& reply, std::string_view command);
// `state` absent, null or 0 is success; anything else is a failure.
bool reply_succeeded(const Json& reply);
// The envelope a robot sends (used by the fake and demo robots).
Json reply_envelope(std::string_view command, const Json& data, const Json& state = 0, std::string_view msg = "");

// Time limits, in seconds.
namespace limit {
inline constexpr double TAKE_CONTROLLER = 9.0;
inline constexpr double CONTROLLER_RESEND_MAX = 2.0;  // get_controller again after min(2, max(0.1, left))
inline constexpr double CONTROLLER_RESEND_MIN = 0.1;
inline constexpr double ARM_BEFORE_PLAN = 3.0;  // then starts without a grant
inline constexpr double ARM_BEFORE_PLAN_MIN = 0.5;
inline constexpr double LAN_REQUEST = 30.0;
inline constexpr double LAN_MAP = 45.0;
inline constexpr double DISCOVERY_FIRMWARE = 15.0;
inline constexpr double CLOUD_MAP = 30.0;
inline constexpr double CLOUD_STATUS = 20.0;
inline constexpr double CLOUD_PLANS = 20.0;
inline constexpr double CLOUD_PROGRESS = 15.0;
inline constexpr double CLOUD_CLIENT_DEFAULT = 10.0;
inline constexpr double CLOUD_CLIENT_MAP = 30.0;
}  // namespace limit

// MQTT keep-alives, in seconds.
inline constexpr int KEEPALIVE_LOCAL = 60;
inline constexpr int KEEPALIVE_REQUEST = 30;
inline constexpr int KEEPALIVE_DISCOVERY = 15;

// Each role has its own client-identifier prefix: a broker drops the older of two
// sessions presenting one identifier, so a request must not knock out the recorder.
inline constexpr std::string_view CLIENT_PREFIX_LOCAL = "corvale_";
inline constexpr std::string_view CLIENT_PREFIX_REQUEST = "corvale_req_";
inline constexpr std::string_view CLIENT_PREFIX_SCAN = "corvale_scan_";
// `prefix` followed by 8 random hexadecimal digits.
std::string random_client_id(std::string_view prefix);
// The discovery listener's identifier: the prefix and the Unix seconds modulo 100000.
std::string scan_client_id(double now);

}  // namespace corvale::protocol
