// A live transport the test drives by hand, with every optional capability of the cloud
// transport: health (connected, when last heard, host), the running-stream switch and the
// robot questions, whose answers, failures and counts the test sets and reads. wait()
// returns within a few real milliseconds, so a recorder over it notices a stop at once.
// stop() can be held back to stand for a transport that is slow to let go. Safe from any
// thread.
#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/base/clock.h"
#include "app/transport/capabilities.h"
#include "app/transport/transport.h"

namespace corvale::testing {

class LiveTransport final : public transport::Transport,
                            public transport::StreamSwitch,
                            public transport::RobotQuestions {
 public:
  // The questions, as answer() and asked() name them.
  inline static const std::string STATUS = "device_msg";
  inline static const std::string PROGRESS = "plan_feedback";
  inline static const std::string MAP = "map";
  inline static const std::string PLANS = "plans";

  // `clock` dates heard messages and measures the silence since.
  explicit LiveTransport(Clock& clock, std::vector<std::string> serials = {"SN1"}, std::string name = "cloud");
  LiveTransport(const LiveTransport&) = delete;
  LiveTransport& operator=(const LiveTransport&) = delete;

  // ---- levers ----
  void set_connected(bool connected) { connected_ = connected; }
  void set_host(std::optional<std::string> host);
  // The time of the last message heard.
  void heard_at(double at) { heard_.note_at(at); }
  // Hands the message to the recorder's callback and notes it heard.
  void deliver(const transport::Message& message);
  // start() runs this first (it throws the failure the test wants).
  void fail_start(std::function<void()> failure);
  // stop() blocks until release_stop().
  void hold_stop();
  void release_stop();
  void answer(const std::string& question, Json answer);
  void fail(const std::string& question, std::string what);

  // ---- what happened ----
  int starts() const { return starts_; }
  int stops() const { return stops_; }
  int asked(const std::string& question) const;
  std::vector<bool> stream_switches() const;

  // ---- Transport ----
  std::string_view name() const override { return name_; }
  void start(transport::OnMessage on_message) override;
  void stop() override;
  bool wait(std::optional<double> timeout) override;
  bool connected() const override { return connected_; }
  std::optional<double> last_message_at() const override { return heard_.at(); }
  std::optional<double> seconds_since_message() const override { return heard_.seconds_since(); }
  std::optional<std::string> host() const override;

  // ---- StreamSwitch: switching while started subscribes or drops the stream at once ----
  bool stream() const override { return stream_; }
  bool streaming() const override { return streaming_; }
  void set_stream(bool on) override;

  // ---- RobotQuestions: the set answer, else TransportError "no answer set" ----
  std::vector<std::string> serials() const override { return serials_; }
  Json fetch_map(std::string_view serial, double timeout) override;
  Json fetch_device_msg(std::string_view serial, double timeout) override;
  Json fetch_plans(std::string_view serial, double timeout) override;
  Json fetch_plan_feedback(std::string_view serial, double timeout) override;

 private:
  Json ask(const std::string& question);

  Clock& clock_;
  const std::vector<std::string> serials_;
  const std::string name_;
  std::atomic<bool> connected_{false};
  transport::LastHeard heard_{clock_};
  std::atomic<bool> stream_{true};
  std::atomic<bool> streaming_{false};
  std::atomic<int> starts_{0};
  std::atomic<int> stops_{0};

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  bool finished_ = false;
  bool started_ = false;
  bool stop_held_ = false;
  std::optional<std::string> host_;
  std::function<void()> start_failure_;
  transport::OnMessage on_message_;
  std::map<std::string, Json> answers_;
  std::map<std::string, std::string> failures_;
  std::map<std::string, int> asked_;
  std::vector<bool> stream_switches_;
};

}  // namespace corvale::testing
