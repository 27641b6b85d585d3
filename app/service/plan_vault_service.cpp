/*
 * Passes each plan list, with the backup path and the current time, to planvault::record, logs
 * when that reports a copy kept, and turns a std::exception into a warning so the caller carries
 * on.
 */
#include "app/service/plan_vault_service.h"

#include "app/base/log.h"
#include "app/schedule/planvault.h"

namespace corvale::plan_vault_service {

VaultService::VaultService(std::filesystem::path data_dir, Clock& clock)
    : path_(std::move(data_dir) / planvault::STORE), clock_(clock) {}

void VaultService::record(const std::string& serial, const Json& plans) {
  try {
    if (planvault::record(path_, serial, plans, std::nullopt, clock_.wall())) {
      log::named<"planvault">()->info("kept a copy of the plans of {}", serial.empty() ? "the robot" : serial);
    }
  } catch (const std::exception& e) {
    log::named<"planvault">()->warn("could not keep a copy of the plans: {}", e.what());
  }
}

}  // namespace corvale::plan_vault_service
