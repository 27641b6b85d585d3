// The scheduler service of a running server: its loop, the owner's stand-down and the active
// run's program, all over the server's scheduler glue, which must outlive this object.
#pragma once

#include <optional>
#include <string>

#include "app/schedule/scheduler_glue.h"
#include "app/web/services.h"

namespace corvale::scheduler_service {

class SchedulerService final : public services::Scheduler {
 public:
  explicit SchedulerService(scheduler_glue::Glue& glue) : glue_(glue) {}

  void start() override;
  void stop() override { glue_.stop(); }
  void stand_down(const std::string& serial, const std::string& why) override { glue_.stand_down(serial, why); }
  std::optional<std::string> active_program(const std::string& serial) override { return glue_.active_program(serial); }

 private:
  scheduler_glue::Glue& glue_;
};

}  // namespace corvale::scheduler_service
