// One robot message as it travels from a transport to the recorder, and the topic helpers
// that name robots and kinds. A Message is immutable once built and cheap to copy: its
// decoded payload and wire bytes are shared, never copied, so any thread may hold one.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/base/json.h"

namespace corvale::transport {

// The kind words are a stored format: samples.kind holds them and SQL compares them.
inline constexpr std::string_view DEVICE_MSG = "device_msg";
inline constexpr std::string_view HEART_BEAT = "heart_beat";
inline constexpr std::string_view PLAN_FEEDBACK = "plan_feedback";
// The kind of a message whose topic names none of the robot's telemetry leaves
// (samples.kind is NOT NULL, so such a message still needs a word).
inline constexpr std::string_view OTHER_KIND = "other";

struct TopicParts {
  std::optional<std::string> serial;
  std::optional<std::string> kind;
  bool operator==(const TopicParts&) const = default;
};

// The serial and kind of a device topic snowbot/<serial>/device/<leaf>. A leaf outside
// the four telemetry leaves keeps its serial but has no kind; any other text, command
// topics included, gives neither. Never fails.
TopicParts parse_topic(std::string_view topic);

// One robot's four telemetry topics, written out in full.
std::vector<std::string> device_topics(std::string_view serial);

// The filter matching the device topics of every robot.
std::string discovery_topic();

class Message {
 public:
  // `raw` is the payload as it came off the wire; absent for the cloud and for synthetic
  // messages. The serial and kind follow from the topic.
  Message(std::string topic, double ts, Json data, std::shared_ptr<const std::string> raw = nullptr);

  const std::string& topic() const { return topic_; }
  double ts() const { return ts_; }
  const Json& data() const { return *data_; }
  // The wire bytes, or null when the message has none.
  const std::shared_ptr<const std::string>& raw() const { return raw_; }
  const std::optional<std::string>& serial() const { return serial_; }
  const std::string& kind() const { return kind_; }

 private:
  std::string topic_;
  double ts_;
  std::shared_ptr<const Json> data_;
  std::shared_ptr<const std::string> raw_;
  std::optional<std::string> serial_;
  std::string kind_;
};

}  // namespace corvale::transport
