#include "terrasculpt/terrasculptor.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "app/base/json_text.h"
#include "app/base/protocol.h"
#include "terrasculpt/errors.h"
#include "vandrel/codec.h"
#include "vandrel/json_values.h"

namespace terrasculpt {
namespace {

// Absent, null, the number 0 and false (which equals 0) are success; true and "0" are not.
bool state_succeeded(const Json& reply) {
  auto state = reply.find("state");
  if (state == reply.end() || state->is_null()) return true;
  if (state->is_boolean()) return !state->get<bool>();
  return state->is_number() && state->get<double>() == 0.0;
}

std::string refusal_text(const Json& reply) {
  const Json& msg = corvale::member_or_null(reply, "msg");
  return vandrel::truthy(msg) ? vandrel::plain_text(msg) : corvale::json_text::compact(reply);
}

// The limit in whole seconds, halves to even: 25.0 reads "25".
std::string whole_seconds(double seconds) { return std::to_string(static_cast<long long>(std::nearbyint(seconds))); }

}  // namespace

bool is_read_command(std::string_view command) {
  return std::find(READ_COMMANDS.begin(), READ_COMMANDS.end(), command) != READ_COMMANDS.end();
}

Terrasculptor::Terrasculptor(std::string email, std::string password, std::string serial, EditorOptions options)
    : email_(std::move(email)),
      password_(std::move(password)),
      want_serial_(std::move(serial)),
      options_(std::move(options)) {}

Terrasculptor::~Terrasculptor() {
  try {
    close();
  } catch (...) {
    // Nothing more to do for a link that will not close cleanly; its threads end with it.
  }
}

Terrasculptor& Terrasculptor::connect() {
  auto client = options_.links();
  try {
    client->login(email_, password_);
    std::vector<vandrel::Device> devices = client->get_devices();
    if (devices.empty()) throw TerrasculptError("No robots on this Yarbo account.");
    const vandrel::Device* chosen = &devices.front();
    if (!want_serial_.empty()) {
      chosen = nullptr;
      for (const vandrel::Device& device : devices) {
        if (device.sn == want_serial_) {
          chosen = &device;
          break;
        }
      }
      if (!chosen) throw TerrasculptError("Serial " + want_serial_ + " not on this account.");
    }
    client->bind(*chosen);
    client->subscribe_replies([replies = replies_](const Json& reply) { replies->append(reply); });
    serial_ = chosen->sn;
  } catch (...) {
    // The client's broker threads must not outlive a connection that never was.
    client->close();
    serial_.reset();
    throw;
  }
  client_ = std::move(client);
  return *this;
}

void Terrasculptor::close() {
  if (client_) client_->close();
}

CloudLink& Terrasculptor::link() const {
  if (!client_ || !serial_) throw TerrasculptError("The map editor is not connected to a robot.");
  return *client_;
}

void Terrasculptor::publish(std::string_view command, const Json& payload) {
  CloudLink& client = link();
  // The plain command topic, not one from the client's device registry: every map command has it.
  client.publish(*serial_, corvale::protocol::command_topic(*serial_, command),
                 vandrel::codec::encode_command(client.firmware_version(*serial_), payload));
  if (!is_read_command(command)) ++writes_sent_;
}

Json Terrasculptor::command(std::string_view command, const Json& payload, double timeout) {
  corvale::Clock& clock = *options_.clock;
  // The place is taken before the publish, so a reply of the same name that came earlier is
  // never taken for this one.
  ReplyLog::Reader reader(*replies_);
  publish(command, payload);
  // Monotonic: a wall-clock step at time sync must neither end the wait at once nor stretch it.
  const double deadline = clock.monotonic() + timeout;
  while (clock.monotonic() < deadline) {
    if (std::optional<Json> reply = reader.next_match(command)) {
      if (!state_succeeded(*reply)) throw TerrasculptError(std::string(command) + " failed: " + refusal_text(*reply));
      return *std::move(reply);
    }
    clock.sleep_for(SCAN_PAUSE, {});
  }
  throw TerrasculptError("No reply to " + std::string(command) + " within " + whole_seconds(timeout) + "s.");
}

}  // namespace terrasculpt
