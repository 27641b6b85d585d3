// What some transports offer beyond delivering messages: switching the robot's running stream off
// and on (the mobile data saver), and asking a recorded robot questions. Callers find them by
// dynamic_cast and do without when a transport lacks them. Every member is safe from any thread
// while the transport records; the questions block up to their time limit and raise on failure.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "app/base/json.h"
#include "app/base/protocol.h"

namespace corvale::transport {

class StreamSwitch {
 public:
  virtual ~StreamSwitch() = default;

  // Whether start() takes the running stream (true unless switched off beforehand).
  virtual bool stream() const = 0;
  // True when at least one robot is recorded and the running stream of each is subscribed.
  virtual bool streaming() const = 0;
  // Before start only the flag changes; afterwards each robot's stream follows it.
  virtual void set_stream(bool on) = 0;
};

class RobotQuestions {
 public:
  virtual ~RobotQuestions() = default;

  // The recorded serials, sorted.
  virtual std::vector<std::string> serials() const = 0;
  // The robot's yard map document as it sent it.
  virtual Json fetch_map(std::string_view serial, double timeout = protocol::limit::CLOUD_MAP) = 0;
  // A full status reading (the same shape as a DeviceMSG message).
  virtual Json fetch_device_msg(std::string_view serial, double timeout = protocol::limit::CLOUD_STATUS) = 0;
  // The saved plans, a list of plan objects.
  virtual Json fetch_plans(std::string_view serial, double timeout = protocol::limit::CLOUD_PLANS) = 0;
  // The running job's progress (the same shape as a plan_feedback message).
  virtual Json fetch_plan_feedback(std::string_view serial, double timeout = protocol::limit::CLOUD_PROGRESS) = 0;
};

}  // namespace corvale::transport
