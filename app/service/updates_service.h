// The service's services::Updates: the release checker ("updates" thread, one-off
// "update-check" threads), the last root-side install's result, and the usage reporter ("usage"
// thread) fed by what the running server has. Built before the server; start() gets the
// manifest address, start_usage() the server's feed. Safe from any thread; stop() joins them.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <mutex>

#include "app/base/clock.h"
#include "app/host/telemetry.h"
#include "app/host/update_checker.h"
#include "app/service/server.h"
#include "app/web/services.h"

namespace corvale::updates_service {

class UpdatesService final : public services::Updates {
 public:
  explicit UpdatesService(Clock& clock = system_clock(), std::string ca_file = "",
                          updates::CheckerOptions checker = {});
  ~UpdatesService() override;
  UpdatesService(const UpdatesService&) = delete;
  UpdatesService& operator=(const UpdatesService&) = delete;

  // Makes the release checker for the running version and starts its poll; a second call
  // does nothing.
  void start(const std::string& manifest_url, bool enabled) override;
  void check_if_stale() override;
  void follow_channel(const std::string& manifest_url, const std::string& channel, const std::string& why) override;
  Json status() override;
  // On a packaged Linux install the last root-side result {at, ok, message}; else absent.
  std::optional<Json> last_install(const std::filesystem::path& data_dir) override;
  // The checker once start() made it, else null.
  updates::UpdateChecker* checker() override;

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
  updates::CheckerOptions checker_options_;
  std::unique_ptr<updates::UpdateChecker> checker_;
};

// What the server has for the usage report: its settings, store, recorders' statuses and start
// time; consent as usage_consented of its settings.
services::UsageSource usage_source(server::Server& server);

// Whether a usage report may be sent under `settings`: the `telemetry` setting on, an endpoint
// that is not a placeholder address (asked first, so the gate is not), and the gate's yes.
bool usage_consented(const config::Settings& settings);

// Whether a usage report may leave the machine now: the outbound-call gate's answer.
bool telemetry_allowed();

// Whether this install can take a release without the owner; absent when that cannot be told
// (logged at debug level). `install` defaults to this process's install kind.
std::optional<bool> can_self_update(const std::function<updates::Install()>& install = nullptr);

// The `telemetry_url` setting trimmed, else the default endpoint.
std::string usage_url(const config::Settings& settings);

}  // namespace corvale::updates_service
