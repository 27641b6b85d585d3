// The host services: boot-service control, the root-side package update with its marker and
// result files, applying a staged backup, the process's HTTPS trust and the box certificate's
// state.
#include "app/host/host_services.h"

#include "app/backup/backup.h"
#include "app/base/atomic_file.h"
#include "app/base/clock.h"
#include "app/base/json_text.h"
#include "app/base/log.h"
#include "app/host/box_cert.h"
#include "app/host/certs.h"
#include "app/host/download.h"
#include "app/host/service_control.h"
#include "app/host/updates.h"
#include "pkgrenew/request_files.h"

namespace corvale::host {

// The messages all go to `out`, and the error stream is unused. Each line is flushed at once, so
// progress shows while the service manager is still working.
int HostServices::service_control(std::string_view action, std::ostream& out, std::ostream&) {
  service_control::Machine machine = service_control::this_machine();
  return service_control::run(action, machine, [&out](const std::string& line) { out << line << "\n" << std::flush; });
}

// Leaves both fields empty when the manifest was read but offers nothing newer. A caller must
// therefore look at `failure` before concluding that the running version is current.
ReleaseCheck HostServices::check_release(const std::string& manifest_url, std::string_view current_version) {
  std::variant<Release, std::string> outcome =
      updates::fetch_or_why(manifest_url, {.ca_file = options_.release_ca_file});
  ReleaseCheck check;
  if (std::string* why = std::get_if<std::string>(&outcome)) {
    check.failure = *why;
  } else if (Release& release = std::get<Release>(outcome); updates::is_newer(release.version, current_version)) {
    // The release can be moved out because `outcome` is local and not used again.
    check.newer = std::move(release);
  }
  return check;
}

std::filesystem::path HostServices::download(const Release& release, const std::filesystem::path& folder) {
  // Uses the same trusted roots as check_release, so a service reached for the check is also
  // accepted for the download.
  return download::download(release, folder, {.ca_file = options_.release_ca_file});
}

// The Windows hand-off's texts are built by handoff_windows; this build runs on Linux only,
// where an installer is never handed over.
void HostServices::install(const std::filesystem::path&, const std::filesystem::path&) {
  throw UpdateError("automatic installation is only wired up for Windows");
}

SourceUpdate HostServices::source_update(std::string_view version_before, const Release& release, bool restart) {
  // Works on a copy, so filling in the CA file does not alter options_. A CA file set for the
  // source update itself wins over the general one.
  source_update::Options options = options_.source;
  if (options.ca_file.empty()) options.ca_file = options_.release_ca_file;
  source_update::Result result = source_update::update(release, restart, std::string(version_before), options);
  // The values are matched by position, so their order must follow the fields of SourceUpdate;
  // message and version_before are both text, and swapping them would still compile.
  return {result.ok, result.message, result.steps, result.restarting, result.version_before};
}

std::optional<std::vector<std::string>> HostServices::restart_command() {
  // A restart function given in the options replaces the platform's own lookup, and its answer is
  // final even when it is absent.
  if (options_.source.restart) return options_.source.restart();
  return source_update::restart_command();
}

std::filesystem::path HostServices::update_marker(const std::filesystem::path& data_dir) {
  // The path comes from pkgrenew, as do the result file and the update itself, so the layout is
  // decided in one place.
  return pkgrenew::marker_path(data_dir);
}

void HostServices::write_update_result(const std::filesystem::path& data_dir, bool ok, const std::string& message) {
  pkgrenew::write_result(data_dir, ok, message);
}

std::string HostServices::apply_package_update(const std::filesystem::path& data_dir, std::string_view channel,
                                               std::string_view current_version) {
  // A refusal passes through as UpdateRefused, which is an alias of pkgrenew's own exception and
  // needs no translation.
  return pkgrenew::apply_update(data_dir, channel, current_version, options_.package);
}

Restored HostServices::apply_restore(const std::filesystem::path& archive, const std::filesystem::path& data_dir) {
  backup::Applied applied = backup::apply(archive, data_dir);
  Restored restored;
  restored.made_at = applied.made_at;
  // An empty version text becomes an absent value, so callers need to test only the optional.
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
  // Built on the first call with default options; the language makes that initialisation safe when
  // several threads arrive together.
  static HostServices services;
  return services;
}

}  // namespace corvale::host
