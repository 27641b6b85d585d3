// The scheduler service of a running server: the scheduler and fall-cleanup loops, the owner's
// stand-down and the active run's program, over the server's scheduler glue and fall-cleanup
// glue, which must outlive this object.
#pragma once

#include <optional>
#include <string>

#include "app/schedule/fall_glue.h"
#include "app/schedule/scheduler_glue.h"
#include "app/web/services.h"

namespace corvale::scheduler_service {

class SchedulerService final : public services::Scheduler {
 public:
  SchedulerService(scheduler_glue::Glue& glue, fall_glue::FallCleanup& fall) : glue_(glue), fall_(fall) {}

  void start() override;
  void stop() override;
  void stand_down(const std::string& serial, const std::string& why) override { glue_.stand_down(serial, why); }
  std::optional<std::string> active_program(const std::string& serial) override { return glue_.active_program(serial); }

 private:
  scheduler_glue::Glue& glue_;
  fall_glue::FallCleanup& fall_;
};

}  // namespace corvale::scheduler_service
