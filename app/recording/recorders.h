// The server's recorders: one per active robot, keyed by the robot's serial (its host when
// it has none), in the order they were made. Recorder is what the server, its loops and
// its routes use of one robot's recorder service, so they can be tested with a fake and
// reach the real service through one adapter. Table is safe from any thread: changes and
// snapshots take its lock; the recorders lock themselves and are used on snapshots.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/base/json.h"
#include "app/transport/transport.h"

namespace corvale::recorders {

inline constexpr std::string_view STATE_STOPPED = "stopped";
inline constexpr std::string_view STATE_RECORDING = "recording";
inline constexpr std::string_view STATE_WAITING = "waiting";
inline constexpr std::string_view STATE_SEARCHING = "searching";

struct Health {
  bool connected = false;
  std::string state = std::string(STATE_STOPPED);
  std::optional<double> seconds_since_message;  // absent: never heard
  std::optional<std::string> host;
};

class Recorder {
 public:
  virtual ~Recorder() = default;
  // False when one runs already or the transport could not be built (the error is kept).
  virtual bool start(const std::optional<std::string>& note) = 0;
  virtual bool stop() = 0;
  // Stops and joins every thread.
  virtual void close() = 0;
  virtual bool running() const = 0;
  // Stopped because the robot maker refused the stored sign-in.
  virtual bool sign_in_refused() const = 0;
  virtual Health health() const = 0;
  // Seconds since the start; 0 when stopped.
  virtual double uptime() const = 0;
  // The status record: connected, state, secondsSinceMessage, host, running, sessionId,
  // startedAt, elapsed, messages, byKind, error, snapshots, skippedIdle.
  virtual Json status() const = 0;
  // The last failure's text, or absent.
  virtual std::optional<std::string> last_error() const = 0;
  // The serial it records, or absent for a robot known only by its host.
  virtual std::optional<std::string> serial() const = 0;
  // The transport of the running recording, or null (the server asks it for the robot's
  // yard map and plans instead of signing in a second time).
  virtual std::shared_ptr<transport::Transport> transport() const { return nullptr; }
};

using Entry = std::pair<std::string, std::shared_ptr<Recorder>>;

class Table {
 public:
  Table() = default;
  Table(const Table&) = delete;
  Table& operator=(const Table&) = delete;

  // The entries in table order, to use without the lock.
  std::vector<Entry> snapshot() const;
  std::shared_ptr<Recorder> find(std::string_view key) const;
  bool contains(std::string_view key) const { return find(key) != nullptr; }
  void add(std::string key, std::shared_ptr<Recorder> recorder);
  // The recorder removed, or null.
  std::shared_ptr<Recorder> remove(std::string_view key);
  std::size_t size() const;

 private:
  mutable std::mutex mutex_;
  std::vector<Entry> entries_;
};

}  // namespace corvale::recorders
