// The service's release and usage half of services::Updates: the usage reporter ("usage"
// thread) fed by what the running server has. The release checker is still the null form.
// Built before the server; start_usage() is handed the server's feed. Safe from any thread;
// stop() joins the "usage" thread.
#pragma once

#include <memory>
#include <mutex>

#include "app/base/clock.h"
#include "app/host/telemetry.h"
#include "app/service/server.h"
#include "app/web/services.h"

namespace corvale::updates_service {

class UpdatesService final : public services::Updates {
 public:
  explicit UpdatesService(Clock& clock = system_clock(), std::string ca_file = "");
  ~UpdatesService() override;
  UpdatesService(const UpdatesService&) = delete;
  UpdatesService& operator=(const UpdatesService&) = delete;

  // Makes the reporter, switched on, and starts it; a second call does nothing.
  void start_usage(services::UsageSource usage) override;
  void resume_usage() override;
  Json usage_preview() override;
  Json usage_status() override;
  void stop() override;

  // The reporter once start_usage() made it (tests send through it at once), else null.
  telemetry::Reporter* reporter();

 private:
  Clock& clock_;
  std::string ca_file_;
  std::mutex mutex_;
  services::UsageSource usage_;
  std::unique_ptr<telemetry::Reporter> reporter_;
};

// What the server has for the usage report: its settings, store, recorders' statuses and start
// time; consent while the `telemetry` setting is on and the outbound-call gate allows it.
services::UsageSource usage_source(server::Server& server);

// The `telemetry_url` setting trimmed, else the default endpoint.
std::string usage_url(const config::Settings& settings);

}  // namespace corvale::updates_service
