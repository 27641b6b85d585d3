/*
 * Forwards the map editor's calls to one vandrel client and remembers the robot bound to it. bind
 * has to come before get_map and subscribe_replies, which throw without it; firmware_version and
 * publish name their robot by serial and work without a binding.
 */
#include "terrasculpt/cloud_link.h"

#include "app/base/protocol.h"
#include "terrasculpt/errors.h"

namespace terrasculpt {

YarboLink::YarboLink(vandrel::ClientOptions options) : client_(std::move(options)) {}

YarboLink::~YarboLink() { client_.close(); }

void YarboLink::login(std::string_view email, std::string_view password) { client_.login(email, password); }

std::vector<vandrel::Device> YarboLink::get_devices() { return client_.get_devices(); }

// A second bind replaces the first; it does not carry over a reply subscription made before.
void YarboLink::bind(const vandrel::Device& device) { bound_.emplace(client_.device(device)); }

const vandrel::BoundYarboDevice& YarboLink::bound() const {
  if (!bound_) throw TerrasculptError("The map editor is not connected to a robot.");
  return *bound_;
}

void YarboLink::subscribe_replies(ReplyCallback callback) {
  bound().core().subscribe_data_feedback(
      [callback = std::move(callback)](const std::string&, const Json& reply) { callback(reply); });
}

Json YarboLink::get_map(double timeout) { return bound().core().get_map(timeout); }

std::optional<vandrel::codec::Version> YarboLink::firmware_version(std::string_view serial) {
  return client_.firmware_version(serial);
}

void YarboLink::publish(std::string_view serial, const std::string& topic, const std::string& bytes) {
  client_.ensure_mqtt_for(serial).publish(topic, bytes, corvale::protocol::QOS);
}

void YarboLink::close() { client_.close(); }

// The lambda keeps its own options and copies them into each link, so the factory can be called
// repeatedly.
LinkFactory yarbo_links(vandrel::ClientOptions options) {
  return [options = std::move(options)] { return std::make_unique<YarboLink>(options); };
}

}  // namespace terrasculpt
