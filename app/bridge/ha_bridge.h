// The MQTT discovery bridge of one robot: one connection to a broker Home Assistant also uses,
// on which every (re)connection publishes "online", the six discovery configurations, the
// robot's own availability and the state document (all QoS 1, retained) and subscribes to Home
// Assistant's birth topic; a birth message "online" publishes them again. A thread "ha-publish"
// looks at the readings every second and publishes at once what changed (the robot heard again
// or gone quiet, a new state, a new firmware or head for the device entry), and the state at
// least every interval; the broker publishes "offline" for us (the last will) when the
// connection drops. An unreachable or refusing broker is not an error: the client keeps trying.
// start() and stop() belong to one owner thread; the snapshot function is called from two
// threads, one at a time; health() is safe from any thread.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "app/base/clock.h"
#include "app/base/mqtt.h"
#include "app/base/worker.h"
#include "app/bridge/homeassistant.h"

namespace corvale::homeassistant {

inline constexpr double PUBLISH_INTERVAL_S = 10.0;
// How often the readings are looked at for a change; reading them again costs one query when
// nothing was recorded.
inline constexpr double WATCH_INTERVAL_S = 1.0;
inline constexpr int KEEPALIVE_S = 45;

// The newest readings to publish, or absent to publish nothing this time.
using SnapshotSource = std::function<std::optional<Snapshot>()>;

struct BridgeOptions {
  std::string host;
  int port = 1883;
  std::string serial;  // empty reports over every robot, under the node corvale_unknown
  std::string name;
  std::string version;
  SnapshotSource snapshot;
  std::string username;  // no login when empty
  std::string password;
  double interval_s = PUBLISH_INTERVAL_S;
  double watch_s = WATCH_INTERVAL_S;
  std::optional<std::string> config_url;
  double retry_initial_s = 1.0;  // the client's reconnection pauses
  double retry_max_s = 30.0;
};

// How the connection fares: up or not, the last state published (wall time), and why the last
// attempt failed or the last session ended (cleared by a connection that holds).
struct Health {
  bool connected = false;
  std::optional<double> last_publish;
  std::optional<std::string> last_error;
};

class Bridge {
 public:
  // `clock` paces the publish thread and the reconnections; it must outlive the bridge.
  explicit Bridge(BridgeOptions options, Clock& clock = system_clock());
  ~Bridge();
  Bridge(const Bridge&) = delete;
  Bridge& operator=(const Bridge&) = delete;

  // Starts the connection (in the background) and the publish thread; returns at once.
  void start();
  // Publishes "offline", then disconnects and ends both threads. Never throws; safe twice.
  void stop();
  Health health() const;

 private:
  // What this session has put on the broker, so that only changes go out between the full
  // publications of a (re)connection or a birth message.
  struct Published {
    std::optional<DeviceFacts> facts;
    std::optional<bool> robot_online;
    std::optional<Json> state;
    double state_at = 0;  // monotonic
  };

  void on_connect(const mqtt::ConnectResult& result);
  void on_disconnect(int code, const std::string& reason);
  void on_message(const std::string& topic, const mqtt::Payload& payload);
  // Everything anew (`everything`), or only what changed and the state when it is due.
  void publish(bool everything);
  void publish_loop(std::stop_token stop);

  const BridgeOptions options_;
  Clock& clock_;
  std::unique_ptr<mqtt::Client> client_;
  Worker publisher_;
  std::mutex publish_mutex_;  // one publication at a time, from either thread
  Published published_;
  mutable std::mutex health_mutex_;
  Health health_;
};

}  // namespace corvale::homeassistant
