// The host services this build has: boot-service control, the update marker and result
// files, applying a staged backup, the process's HTTPS trust and the box certificate's state.
// What it does not have yet is in not_built.cpp.
#include "app/host/host_services.h"

#include "app/backup/backup.h"
#include "app/base/atomic_file.h"
#include "app/base/clock.h"
#include "app/base/json_text.h"
#include "app/base/log.h"
#include "app/host/box_cert.h"
#include "app/host/certs.h"
#include "app/host/service_control.h"

namespace corvale::host {

int HostServices::service_control(std::string_view action, std::ostream& out, std::ostream&) {
  service_control::Machine machine = service_control::this_machine();
  return service_control::run(action, machine, [&out](const std::string& line) { out << line << "\n" << std::flush; });
}

std::filesystem::path HostServices::update_marker(const std::filesystem::path& data_dir) {
  return data_dir / "update-requested";
}

// The result file as the package updater writes it: {"at", "ok", "message"}, mode 0644.
void HostServices::write_update_result(const std::filesystem::path& data_dir, bool ok, const std::string& message) {
  try {
    std::filesystem::create_directories(data_dir);
    Json result = {{"at", system_clock().wall()}, {"ok", ok}, {"message", message}};
    atomic_file::write(data_dir / "update-result", json_text::spaced(result), {.mode = 0644});
  } catch (const std::exception& failure) {
    log::get("maintenance")->debug("could not record the update result: {}", failure.what());
  }
}

Restored HostServices::apply_restore(const std::filesystem::path& archive, const std::filesystem::path& data_dir) {
  backup::Applied applied = backup::apply(archive, data_dir);
  Restored restored;
  restored.made_at = applied.made_at;
  if (!applied.made_by.empty()) restored.made_by = applied.made_by;
  restored.restored = std::move(applied.restored);
  restored.set_aside = std::move(applied.kept);
  return restored;
}

void HostServices::install_certificates() { certs::install(); }

Json HostServices::box_cert_status(const std::filesystem::path& cert_dir, std::string_view install_id) {
  return box_cert::status(cert_dir, install_id);
}

HostServices& host_services() {
  static HostServices services;
  return services;
}

}  // namespace corvale::host
