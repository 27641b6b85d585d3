/*
 * Maps MQTT topics to a robot serial and a message kind, and builds the topics to subscribe to.
 * One leaf table serves both directions, so whatever device_topics() lists, parse_topic() can
 * name. Message runs the parser once, on construction, and keeps the result.
 */
#include "app/transport/messages.h"

#include <array>

#include "app/base/protocol.h"

namespace corvale::transport {
namespace {

constexpr std::string_view CLOUD_POINTS_FEEDBACK = "cloud_points_feedback";

struct LeafKind {
  std::string_view leaf;
  std::string_view kind;
};

// A leaf added here is both subscribed to and recognised; the array size has to grow with it.
constexpr std::array<LeafKind, 4> TELEMETRY_LEAVES = {{
    {protocol::LEAF_DEVICE_MSG, DEVICE_MSG},
    {protocol::LEAF_HEART_BEAT, HEART_BEAT},
    {protocol::LEAF_PLAN_FEEDBACK, PLAN_FEEDBACK},
    {protocol::LEAF_CLOUD_POINTS_FEEDBACK, CLOUD_POINTS_FEEDBACK},
}};

// Splits at '/' into exactly four segments, or none.
std::optional<std::array<std::string_view, 4>> four_segments(std::string_view topic) {
  std::array<std::string_view, 4> parts;
  std::size_t start = 0;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    std::size_t end = topic.find('/', start);
    bool last = i + 1 == parts.size();
    // Only the last segment may lack a following slash. "a/b/c" fails at the third segment, which
    // has none, and "a/b/c/d/e" at the fourth, which has one.
    if (last != (end == std::string_view::npos)) return std::nullopt;
    parts[i] = topic.substr(start, last ? std::string_view::npos : end - start);
    // After the last segment end is npos, so this wraps to 0, but the loop is over and start is
    // not read again.
    start = end + 1;
  }
  return parts;
}

}  // namespace

TopicParts parse_topic(std::string_view topic) {
  auto parts = four_segments(topic);
  if (!parts) return {};
  auto [root, serial, side, leaf] = *parts;
  if (root != protocol::TOPIC_ROOT || side != "device" || serial.empty() || leaf.empty()) return {};
  TopicParts result{std::string(serial), std::nullopt};
  for (const LeafKind& entry : TELEMETRY_LEAVES) {
    if (entry.leaf == leaf) result.kind = std::string(entry.kind);
  }
  return result;
}

std::vector<std::string> device_topics(std::string_view serial) {
  std::vector<std::string> topics;
  for (const LeafKind& entry : TELEMETRY_LEAVES) topics.push_back(protocol::device_topic(serial, entry.leaf));
  return topics;
}

// "+" matches one level and "#" any depth, so this also brings topics with more than four
// segments; those parse to no serial and become OTHER_KIND.
std::string discovery_topic() { return std::string(protocol::TOPIC_ROOT) + "/+/device/#"; }

Message::Message(std::string topic, double ts, Json data, std::shared_ptr<const std::string> raw)
    : topic_(std::move(topic)), ts_(ts), data_(std::make_shared<const Json>(std::move(data))), raw_(std::move(raw)) {
  // Reads the member, since the parameter has already been moved from.
  TopicParts parts = parse_topic(topic_);
  serial_ = std::move(parts.serial);
  kind_ = parts.kind ? std::move(*parts.kind) : std::string(OTHER_KIND);
}

}  // namespace corvale::transport
