// What the command line asks of the host: boot-service control, release checks and updates, the
// root-side package update, applying a staged backup, and the process's HTTPS trust. One
// interface, so the commands are tested against a fake; HostOptions aims the real services at
// fakes. host_services() is the process's own; safe from any thread.
#pragma once

#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "app/base/errors.h"
#include "app/base/json.h"
#include "app/host/release.h"
#include "app/host/source_update.h"
#include "pkgrenew/apply_update.h"
#include "pkgrenew/errors.h"

namespace corvale::host {

// The root-side package update declined to install; what() is the reason.
using UpdateRefused = pkgrenew::UpdateRefused;

// The answer of a release check: a newer release, nothing newer, or a check that failed
// (the manifest could not be fetched or read), which is not the same as being current.
struct ReleaseCheck {
  std::optional<Release> newer;
  std::optional<std::string> failure;
};

struct SourceUpdate {
  bool ok = false;
  std::string message;
  std::vector<source_update::Step> steps = {};
  bool restarting = false;         // the service restarts itself after the rebuild
  std::string version_before = {};  // the version that ran before
};

// What applying a staged backup put back.
struct Restored {
  std::optional<double> made_at;       // epoch seconds
  std::optional<std::string> made_by;  // the version that made it
  std::vector<std::string> restored;   // file names put in place
  std::vector<std::string> set_aside;  // what was there before, kept beside them
};

// What the real services reach, each defaulting to the built-in constants and the real
// system; tests aim them at fakes.
struct HostOptions {
  pkgrenew::Options package = {};      // the root-side package update
  std::string release_ca_file = {};    // trusted roots of the release service; empty: the default
  source_update::Options source = {};  // a source tree's update in place
};

class HostServices {
 public:
  explicit HostServices(HostOptions options = {}) : options_(std::move(options)) {}
  virtual ~HostServices() = default;

  // ---- boot service ----
  // Carries out "start", "stop", "restart" or "status" with the platform's service manager,
  // printing its own messages; the command's exit status.
  virtual int service_control(std::string_view action, std::ostream& out, std::ostream& err);
  // The argument list that restarts the running service on this platform, or absent.
  virtual std::optional<std::vector<std::string>> restart_command();

  // ---- releases ----
  virtual ReleaseCheck check_release(const std::string& manifest_url, std::string_view current_version);
  // The release's installer fetched into `folder` and verified; UpdateError otherwise.
  virtual std::filesystem::path download(const Release& release, const std::filesystem::path& folder);
  // Hands a verified installer over (Windows); the caller must exit afterwards.
  virtual void install(const std::filesystem::path& installer, const std::filesystem::path& data_dir);
  // Updates a source tree in place (git or the release's source archive), rebuilding it.
  virtual SourceUpdate source_update(std::string_view version_before, const Release& release, bool restart);

  // ---- root-side package update ----
  // The outcome text; UpdateRefused with the reason when it declines.
  virtual std::string apply_package_update(const std::filesystem::path& data_dir, std::string_view channel,
                                           std::string_view current_version);
  virtual std::filesystem::path update_marker(const std::filesystem::path& data_dir);
  // Records the outcome for the service to show; never fails.
  virtual void write_update_result(const std::filesystem::path& data_dir, bool ok, const std::string& message);

  // ---- backups ----
  // Applies a staged backup archive to the data directory.
  virtual Restored apply_restore(const std::filesystem::path& archive, const std::filesystem::path& data_dir);

  // ---- certificates ----
  // Points the process's HTTPS trust at the shipped bundle; nothing when there is none.
  virtual void install_certificates();
  // The box certificate's state for the settings page: name, trusted, expires, certError, ipError.
  virtual Json box_cert_status(const std::filesystem::path& cert_dir, std::string_view install_id);

 protected:
  HostOptions options_;
};

HostServices& host_services();

}  // namespace corvale::host
