// What the map editor needs of the robot maker's cloud client, as one seam: sign in, list
// the account's robots, bind one, hear its command replies, read its map through the
// client's own request, and publish bytes on its broker. YarboLink is the real client;
// exchange tests give an in-process stand-in. Errors are the client's own, passed through.
// The reply callback runs on the client's network thread; close() ends those threads.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/base/json.h"
#include "vandrel/client.h"
#include "vandrel/codec.h"
#include "vandrel/models.h"

namespace terrasculpt {

using corvale::Json;

class CloudLink {
 public:
  using ReplyCallback = std::function<void(const Json& reply)>;

  virtual ~CloudLink() = default;

  virtual void login(std::string_view email, std::string_view password) = 0;
  // The account's robots in the account's order.
  virtual std::vector<vandrel::Device> get_devices() = 0;
  // Binds the robot whose map and replies the calls below reach.
  virtual void bind(const vandrel::Device& device) = 0;
  // Every reply on the bound robot's data_feedback, decoded (undecodable: {"_raw": text}).
  virtual void subscribe_replies(ReplyCallback callback) = 0;
  // The bound robot's whole get_map reply, waited for by the client itself.
  virtual Json get_map(double timeout) = 0;
  // The robot's firmware as this client has heard it, or absent.
  virtual std::optional<vandrel::codec::Version> firmware_version(std::string_view serial) = 0;
  // On the broker connection that carries `serial` (connected first when needed).
  virtual void publish(std::string_view serial, const std::string& topic, const std::string& bytes) = 0;
  // Disconnects the broker links; safe to call twice.
  virtual void close() = 0;
};

// Makes a new, signed-out client for each editor connection.
using LinkFactory = std::function<std::unique_ptr<CloudLink>()>;

// The maker's cloud through vandrel::YarboClient.
class YarboLink final : public CloudLink {
 public:
  // Construction fetches the cloud's client configuration (the client's own errors).
  explicit YarboLink(vandrel::ClientOptions options = {});
  ~YarboLink() override;
  YarboLink(const YarboLink&) = delete;
  YarboLink& operator=(const YarboLink&) = delete;

  void login(std::string_view email, std::string_view password) override;
  std::vector<vandrel::Device> get_devices() override;
  void bind(const vandrel::Device& device) override;
  void subscribe_replies(ReplyCallback callback) override;
  Json get_map(double timeout) override;
  std::optional<vandrel::codec::Version> firmware_version(std::string_view serial) override;
  void publish(std::string_view serial, const std::string& topic, const std::string& bytes) override;
  void close() override;

  vandrel::YarboClient& client() { return client_; }

 private:
  const vandrel::BoundYarboDevice& bound() const;

  vandrel::YarboClient client_;
  std::optional<vandrel::BoundYarboDevice> bound_;
};

// YarboLinks built with `options` (the defaults reach the maker's cloud).
LinkFactory yarbo_links(vandrel::ClientOptions options = {});

}  // namespace terrasculpt
