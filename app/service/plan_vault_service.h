// The service's plan vault: each freshly read plan list of a robot kept in plans_backup.json in
// the data directory when it changed. A failed write is logged and never reaches the caller, so
// keeping a copy never stops a plan read. Safe from any thread; the clock must outlive it.
#pragma once

#include <filesystem>
#include <string>

#include "app/base/clock.h"
#include "app/web/services.h"

namespace corvale::plan_vault_service {

class VaultService final : public services::PlanVault {
 public:
  VaultService(std::filesystem::path data_dir, Clock& clock);
  void record(const std::string& serial, const Json& plans) override;

 private:
  std::filesystem::path path_;
  Clock& clock_;
};

}  // namespace corvale::plan_vault_service
