/*
 * Runs the scheduler loop and the fall-cleanup loop, stopping them in reverse order.
 */
#include "app/service/scheduler_service.h"

namespace corvale::scheduler_service {

void SchedulerService::start() {
  glue_.start();
  fall_.start();
}

void SchedulerService::stop() {
  fall_.stop();
  glue_.stop();
}

}  // namespace corvale::scheduler_service
