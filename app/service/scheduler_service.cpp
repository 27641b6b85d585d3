#include "app/service/scheduler_service.h"

namespace corvale::scheduler_service {

void SchedulerService::start() {
  glue_.start();
  services::not_built("the fall-cleanup loop");
}

}  // namespace corvale::scheduler_service
