// Moving a stranded source install onto the package: the release's package downloaded and
// checked like the root-side update checks it, staged in the data directory, and the one
// command that installs it.
#include "app/base/atomic_file.h"
#include "app/base/digest.h"
#include "app/base/quoting.h"
#include "app/base/scratch_folder.h"
#include "app/host/source_update.h"
#include "app/host/updates.h"
#include "pkgrenew/fetch.h"
#include "pkgrenew/signature.h"

namespace corvale::source_update {
namespace fs = std::filesystem;

// Answers the install command with an explanation, or no command with the reason. Nothing is
// written to the data directory until the package has passed its checks.
std::pair<std::optional<std::string>, std::string> prepare_migration(const std::optional<host::Release>& release,
                                                                     const fs::path& data_dir, const Options& options) {
  if (options.platform != config::Platform::Linux)
    return {std::nullopt, updates::source_install_hint(release, options.platform)};
  if (!is_stranded(options)) return {std::nullopt, "This install does not need moving."};
  // A missing release turns into empty strings and ends at the empty-URL answer below, so the
  // later release->version is read only when a release exists.
  const std::string url = release ? release->deb_url : "";
  const std::string checksum = release ? release->deb_sha256 : "";
  const std::string signature = release ? release->deb_signature : "";
  if (url.empty())
    return {std::nullopt, "There is no package published for this machine yet, so there is nothing to move to."};
  // The whole package is held in memory, capped at MAX_BYTES, so a refused one leaves no file
  // behind.
  const std::string bytes =
      pkgrenew::fetch(url, DOWNLOAD_TIMEOUT_S, {.max_bytes = pkgrenew::MAX_BYTES, .ca_file = options.ca_file});
  // The checksum is optional and skipped when none is published; the signature check that follows
  // runs in either case.
  if (!checksum.empty() && digest::sha256_hex(bytes) != checksum) {
    return {std::nullopt,
            "The package downloaded but did not match its checksum, so it was thrown away rather than kept."};
  }
  try {
    pkgrenew::verify_signature(bytes, signature,
                               options.public_key.empty() ? std::string(pkgrenew::PUBLIC_KEY) : options.public_key);
  } catch (const std::exception&) {
    return {std::nullopt,
            "The package downloaded but its signature did not check out, so it was thrown away rather than kept."};
  }
  const fs::path folder = data_dir / MIGRATE_DIRNAME;
  fs::create_directories(folder);
  // Takes what follows the last slash: a/b/x.deb gives x.deb. The name comes from outside and ends
  // up in a path, so one that plain_file_name refuses is replaced by a name built from the
  // architecture.
  const std::size_t slash = url.rfind('/');
  const std::string last = slash == std::string::npos ? url : url.substr(slash + 1);
  const fs::path staged = folder / (plain_file_name(last) ? last : "corvale_" + updates::deb_arch() + ".deb");
  // Mode 0644 lets accounts other than the owner read the package while it is being installed.
  atomic_file::write(staged, bytes, {.mode = 0644});
  // The path is quoted because the owner pastes this line into a shell, and a data directory may
  // contain spaces.
  return {
      "sudo apt install -y " + quoting::shell_quoted(staged.string()),
      "Corvale " + release->version +
          " has been downloaded and checked. This copy was installed the old way, before Corvale had a proper Linux "
          "package, so this one step moves it onto the same installation everybody else runs. Run this once in a "
          "terminal on this machine. Your recording and settings come across on their own, and afterwards Corvale "
          "updates itself like every other install:"};
}

}  // namespace corvale::source_update
