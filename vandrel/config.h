// The maker's cloud as this package reaches it when the caller names nothing else, and the
// package's fixed timings. Every address can be given instead (ConfigValues), which is how tests
// point the package at loopback. Constants only; safe from any thread.
#pragma once

#include <string_view>

namespace vandrel::config {

// The maker's real endpoints are not part of this tree: these placeholders under the reserved
// ".invalid" domain make an unconfigured build fail at the name lookup rather than talk to
// someone else's server.
// Base of the client-configuration fetch and of every REST path.
inline constexpr std::string_view DEFAULT_API_BASE_URL = "https://api.robot-cloud.invalid";
// The maker's new broker, used unless the client configuration names another.
inline constexpr std::string_view NEW_MQTT_HOST = "mqtt.robot-cloud.invalid";
inline constexpr int NEW_MQTT_PORT = 8883;
inline constexpr bool NEW_MQTT_USE_TLS = true;
// The lookup that says which broker carries a robot.
inline constexpr std::string_view EMQX_MIGRATION_QUERY_URL =
    "https://lookup.robot-cloud.invalid/Stage/yarbo/emqx-migration/query";
// The public key the login password is encrypted with. None is built in: the client
// configuration document delivers it, or the caller gives it. A build for a cloud that
// serves no key would put its PEM text here.
inline constexpr std::string_view BUILTIN_RSA_PUBLIC_KEY = "";

inline constexpr std::string_view SDK_CONFIG_ENDPOINT = "/sdk/config";
inline constexpr double REQUEST_TIMEOUT = 30.0;  // seconds, every HTTP request of the package
inline constexpr int MQTT_KEEPALIVE = 60;        // seconds
// A broker that has not accepted a connection by then counts as unreachable.
inline constexpr double MQTT_CONNECT_TIMEOUT = 10.0;
inline constexpr std::string_view DEFAULT_CLIENTID_PREFIX = "HA_";
inline constexpr std::string_view USER_AGENT = "corvale";

}  // namespace vandrel::config
