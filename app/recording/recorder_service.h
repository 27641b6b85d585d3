// One robot's continuous recording for the long-running service: a Recorder on its own thread,
// started and stopped at will, and side threads that fill what the robot's stream leaves out.
// Transport and recording failures are kept as the last error; side-step failures are logged and
// the loops go on. Every member is safe from any thread; the store and the clock must outlive the
// service.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "app/base/clock.h"
#include "app/base/json.h"
#include "app/base/worker.h"
#include "app/recording/recorder.h"
#include "app/recording/recorder_service_reads.h"
#include "app/recording/recorder_service_rules.h"
#include "app/recording/throttle.h"
#include "app/store/record_store.h"
#include "app/transport/capabilities.h"
#include "app/transport/transport.h"

namespace corvale::recorder_service {

inline constexpr double STOP_TIMEOUT_S = 10.0;
// How long start() waits for the recorder thread to open its session.
inline constexpr double SESSION_WAIT_S = 2.0;
inline constexpr double SESSION_POLL_S = 0.02;

using TransportFactory = std::function<std::shared_ptr<transport::Transport>()>;
// Serial to a new LAN host, or absent.
using Locate = std::function<std::optional<std::string>(const std::string& serial)>;
// Whether the mobile data saver is on now; read on every decision.
using DataSaverSwitch = std::function<bool()>;

struct ServiceOptions {
  storage::Serial serial = std::nullopt;
  std::optional<std::string> robot_host = std::nullopt;
  bool snapshots = true;
  double idle_interval_s = throttle::DEFAULT_INTERVAL_S;  // handed to each Recorder
  Locate locate = nullptr;
  DataSaverSwitch data_saver = nullptr;  // absent means off
  // How long start() waits for a recording thread that outlived its stop.
  double restart_wait_s = STOP_TIMEOUT_S;
};

struct Health {
  bool connected = false;
  std::string_view state = STATE_STOPPED;
  std::optional<double> seconds_since_message;
  std::optional<std::string> host;

  // {connected, state, secondsSinceMessage (one decimal or null), host (or null)}.
  Json to_json() const;
};

class RecorderService {
 public:
  // The clock paces the side loops and dates what they store.
  RecorderService(storage::RecordStore& storage, TransportFactory factory, ServiceOptions options = {},
                  Clock& clock = system_clock());
  // close().
  ~RecorderService();
  RecorderService(const RecorderService&) = delete;
  RecorderService& operator=(const RecorderService&) = delete;

  // True when a recording started; false when one runs already, the last one has not
  // finished stopping, or the transport could not be built (the error is kept). Two recorders
  // never write one robot: a recording still stopping is waited for up to restart_wait_s.
  // Each start builds a fresh transport from the factory and runs the side threads:
  // "snapshots" (full status readings), "progress" (plan progress while a job runs or is
  // parked) and "datasaver" (with the saver on, the running stream off and readings fetched
  // on a timer instead).
  bool start(const std::optional<std::string>& note = std::nullopt);
  // True when a recording was stopped. Waits up to `timeout` for the recorder thread; the
  // service counts as stopped afterwards even when that thread has not ended yet.
  bool stop(double timeout = STOP_TIMEOUT_S);
  // Stops a running recording and joins every thread the service started.
  void close();

  bool running() const;
  // Not running, and the last error was the maker's definite refusal of the sign-in
  // (a network failure is no refusal).
  bool sign_in_refused() const;
  Health health() const;
  // Seconds since start; 0 when stopped.
  double uptime() const;
  // health() plus running, sessionId, startedAt, elapsed, messages, byKind, error,
  // snapshots and skippedIdle.
  Json status() const;
  // A new host for the robot from the locate function, or absent.
  std::optional<std::string> rediscover();
  // One progress pass; true when a reading was fetched and stored.
  bool progress_once();

  // The transport of the running recording, or null (the server's map and plan reads).
  std::shared_ptr<transport::Transport> transport() const;
  // The supervisor's replacement after the robot moved; used from the next start.
  void set_transport_factory(TransportFactory factory);
  const storage::Serial& serial() const { return options_.serial; }
  const std::optional<std::string>& robot_host() const { return options_.robot_host; }
  std::int64_t snapshots_stored() const { return snapshots_stored_.load(); }
  std::int64_t progress_stored() const { return progress_stored_.load(); }

 private:
  struct Recording {
    std::shared_ptr<recorder::Recorder> recorder;
    Worker thread;
    double started_wall = 0;
    double started_monotonic = 0;
    std::stop_source stop;     // shared by this recording's side threads
    std::vector<Worker> side;  // "progress", "datasaver" and "snapshots"
  };
  // What a side step works with, taken together so it stays one recording's.
  struct Live {
    std::shared_ptr<transport::Transport> transport;
    std::optional<std::int64_t> session_id;
  };

  bool previous_has_stopped();
  // Ends the bookkeeping of the current recording, whose recorder thread has ended or is
  // handed to stale_; its side threads are told to stop and kept until they are done.
  void retire_locked();
  std::shared_ptr<transport::Transport> build_transport();
  void run_recorder(const std::shared_ptr<recorder::Recorder>& recorder);
  void wait_for_session(const Recording& recording) const;
  void start_side_threads_locked();
  void keep_error(const std::exception& error);
  bool running_locked() const;
  Health health_locked() const;
  Live live() const;

  void progress_loop(std::stop_token stop);
  void snapshot_loop(std::stop_token stop);
  void saver_loop(std::stop_token stop);
  void snapshot_step(const std::stop_token& stop);
  bool saver_on() const;
  void saver_decision(const std::stop_token& stop);
  bool progress_pass(const std::stop_token& stop);
  // Asks for a status reading (or the job progress) and stores it under the recording's
  // session as a message of its own; false when there was nothing to store.
  bool store_reading(const std::stop_token& stop, bool progress);

  storage::RecordStore& storage_;
  const ServiceOptions options_;
  Clock& clock_;

  std::mutex control_mutex_;  // one start, stop or close at a time
  mutable std::mutex mutex_;  // the fields below; never held across a wait
  TransportFactory factory_;
  std::optional<Recording> current_;
  std::optional<std::string> last_error_;
  std::optional<std::string> last_error_kind_;
  std::optional<std::int64_t> last_session_;
  Worker stale_;                 // a recorder thread that outlived its stop
  std::vector<Worker> retired_;  // side threads of earlier recordings, joined when done

  std::atomic<std::int64_t> snapshots_stored_{0};
  std::atomic<std::int64_t> progress_stored_{0};
  std::mutex saver_mutex_;  // the data saver's two times
  std::optional<double> last_saver_reading_;
  std::optional<double> last_saver_progress_;
};

}  // namespace corvale::recorder_service
