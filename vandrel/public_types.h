// The shapes the cloud client hands to and takes from its callers: robot data and command
// payloads are JSON objects; raw subscribers get the payload bytes, status and reply
// subscribers the decoded object. Callbacks run on a broker's network thread, one at a
// time per connection; they must not block and must not close the client.
#pragma once

#include <functional>
#include <string>

#include "app/base/json.h"
#include "vandrel/mqtt_client.h"

namespace vandrel {

using DeviceData = corvale::Json;      // a robot's status object
using CommandPayload = corvale::Json;  // the members of one command

using RawMqttCallback = MqttClient::Callback;
// (topic, decoded payload); a payload that does not decode arrives as {"_raw": its text}.
using StatusCallback = std::function<void(const std::string& topic, const corvale::Json& data)>;
using DataFeedbackCallback = StatusCallback;

}  // namespace vandrel
