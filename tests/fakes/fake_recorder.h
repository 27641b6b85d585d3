// A recorder the test drives by hand: its health, errors and refusals are plain fields,
// start() and stop() are counted, and uptime follows the given clock from the last start.
// For tests of the server's loops and routes over recorders::Table. Safe from any thread.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/base/clock.h"
#include "app/recording/recorders.h"

namespace corvale::testing {

class FakeRecorder final : public recorders::Recorder {
 public:
  explicit FakeRecorder(Clock& clock, std::optional<std::string> serial = std::nullopt);

  bool start(const std::optional<std::string>& note) override;
  bool stop() override;
  void close() override;
  bool running() const override;
  bool sign_in_refused() const override;
  recorders::Health health() const override;
  double uptime() const override;
  Json status() const override;
  std::optional<std::string> last_error() const override;
  std::optional<std::string> serial() const override { return serial_; }
  std::shared_ptr<transport::Transport> transport() const override;

  // What the test sets.
  void set_running(bool running);
  void set_health(recorders::Health health);
  void set_error(std::optional<std::string> error, bool refused = false);
  void set_status(Json status);
  // What transport() answers (the running recording's transport).
  void set_transport(std::shared_ptr<transport::Transport> transport);
  // A start that fails keeps this error.
  void fail_starts(std::optional<std::string> error);

  int starts() const;
  int stops() const;
  bool closed() const;
  std::vector<std::optional<std::string>> notes() const;

 private:
  Clock& clock_;
  const std::optional<std::string> serial_;
  mutable std::mutex mutex_;
  bool running_ = false;
  bool refused_ = false;
  bool closed_ = false;
  double started_at_ = 0;
  recorders::Health health_;
  std::optional<std::string> error_;
  std::optional<std::string> start_failure_;
  Json status_ = Json::object();
  std::shared_ptr<transport::Transport> transport_;
  int starts_ = 0;
  int stops_ = 0;
  std::vector<std::optional<std::string>> notes_;
};

}  // namespace corvale::testing
