// One signed-in cloud client shared by every control link of the process, counted by its holders,
// and CloudControlClient, the carrier a control link runs over while it holds the session. Both
// are safe from any thread; the session must outlive its carriers, which is why they share it.
#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "app/transport/carrier.h"
#include "vandrel/client.h"

namespace corvale::transport {

// A callback on the session's connection to one robot. It keeps the client it was made on
// alive, so remove() is safe whatever the session did since.
class SessionSubscription {
 public:
  SessionSubscription() = default;
  SessionSubscription(std::shared_ptr<vandrel::YarboClient> client, vandrel::Subscription subscription)
      : client_(std::move(client)), subscription_(std::move(subscription)) {}

  // Takes the callback off; a delivery already under way may still reach it once.
  void remove();

 private:
  std::shared_ptr<vandrel::YarboClient> client_;
  vandrel::Subscription subscription_;
};

class CloudSession {
 public:
  // `client` says where the cloud is (the maker's own by default).
  CloudSession(std::string username, std::string password, vandrel::ClientOptions client = {});
  // Closes a client that holders never gave back.
  ~CloudSession();
  CloudSession(const CloudSession&) = delete;
  CloudSession& operator=(const CloudSession&) = delete;

  // Readable, so the server can tell whether the stored sign-in changed.
  const std::string& username() const { return username_; }
  const std::string& password() const { return password_; }

  // The signed-in client, with one more holder; the first holder signs in, afresh after the
  // last gave it back. A failed sign-in passes through and adds none.
  std::shared_ptr<vandrel::YarboClient> ensure();
  // One holder fewer; the last one closes the client (a failure there is logged), since a
  // dropped client that was never closed would keep reconnecting for ever.
  void release();
  // On the robot's link. Without a signed-in client: TransportError "Not signed in to Yarbo.".
  SessionSubscription subscribe(std::string_view serial, const std::string& topic,
                                vandrel::MqttClient::Callback callback);
  // The bytes go out exactly as given.
  void publish(std::string_view serial, const std::string& topic, std::string_view payload);

  bool signed_in() const;
  int holders() const;

 private:
  std::shared_ptr<vandrel::YarboClient> signed_in_client() const;

  const std::string username_;
  const std::string password_;
  const vandrel::ClientOptions options_;
  // Re-entrant, so a holder may be counted from inside work done under it; the client is
  // closed outside it.
  mutable std::recursive_mutex mutex_;
  std::shared_ptr<vandrel::YarboClient> client_;
  int holders_ = 0;
};

class CloudControlClient final : public Carrier {
 public:
  CloudControlClient(std::shared_ptr<CloudSession> session, std::string serial);
  // Closes a carrier left open without calling on_disconnect: the link that owns it is
  // going away itself.
  ~CloudControlClient() override;
  CloudControlClient(const CloudControlClient&) = delete;
  CloudControlClient& operator=(const CloudControlClient&) = delete;

  void set_hooks(CarrierHooks hooks) override;
  // Host, port and keep-alive mean nothing here: the session knows the way. Holds the
  // session (signing in when nobody has), then calls on_connect with reason 0.
  void connect(const std::string& host, int port, int keepalive) override;
  // The cloud client runs its own network threads.
  void loop_start() override {}
  void loop_stop() override {}
  // Once per topic; nothing after disconnect().
  void subscribe(const std::string& topic, int qos = 0) override;
  // After disconnect(): TransportError "The control link to the robot is closed.".
  void publish(const std::string& topic, std::string_view payload, int qos = 0) override;
  // Takes this carrier's callbacks off the shared connection, gives back its hold on the
  // session and calls on_disconnect with reason 0. Waits for a delivery in progress, so no
  // hook runs once it has returned. Idempotent.
  void disconnect() override;

  bool closed() const;
  const std::string& serial() const { return serial_; }

 private:
  // What deliveries on the network thread share with the carrier: the closed flag and the
  // hooks, behind one lock held while a hook runs, so that disconnect() can wait for it.
  struct Gate {
    std::atomic<bool> closed{false};
    std::mutex mutex;
    CarrierHooks hooks;
    Carrier* carrier = nullptr;
  };
  static void deliver(Gate& gate, const std::string& subscribed, const std::string& topic, const std::string& payload);
  // Marks the carrier closed, takes its callbacks off and gives back its hold; the hooks
  // it had, or none when it was closed already.
  std::optional<CarrierHooks> close();

  const std::shared_ptr<CloudSession> session_;
  const std::string serial_;
  const std::shared_ptr<Gate> gate_ = std::make_shared<Gate>();
  std::mutex mutex_;  // the topics and the hold
  std::map<std::string, SessionSubscription> topics_;
  bool holding_ = false;  // connect took a hold that disconnect gives back
};

// A builder of carriers for one robot on the session, as the control fleet hands to links.
CarrierFactory factory_for(std::shared_ptr<CloudSession> session, std::string serial);

}  // namespace corvale::transport
