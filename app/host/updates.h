// Releases: the channel manifest read into a Release, the one version comparison, the kinds of
// install this program can find itself in, and the sentences that tell an owner how to update
// an install that cannot take a release from the settings page. Everything here runs on the
// calling thread; only fetch() and check() touch the network.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "app/base/clock.h"
#include "app/base/json.h"
#include "app/base/release_version.h"
#include "app/host/release.h"
#include "app/settings/config_paths.h"

namespace corvale::updates {

using release_version::deb_arch;
using release_version::is_newer;
using release_version::parse_version;

// The vendor's download page, without a trailing "/".
std::string download_base();

// `url` with the query parameter t=<whole seconds now>, so an edge cache never answers.
std::string cache_busted(std::string_view url, const Clock& clock = system_clock());

struct FetchOptions {
  double timeout = 8.0;
  std::string ca_file = {};  // trusted roots; empty: the HTTP client's default
  const Clock* clock = nullptr;
  std::string arch = {};  // the linux entry to read; empty: this machine's
};

// The Release a manifest text describes, or why it describes none (not JSON, not an object, no
// version or url).
std::variant<host::Release, std::string> read_manifest(std::string_view body, const std::string& arch);

// Why a build whose release manifest is still a placeholder address has no release.
inline constexpr std::string_view NOT_IN_THIS_BUILD = "release checks are not available in this build";

// The channel's release, or why there is none (network, decoding, manifest; a placeholder
// address is never asked); logged at debug.
std::variant<host::Release, std::string> fetch_or_why(const std::string& url, const FetchOptions& options = {});
std::optional<host::Release> fetch(const std::string& url, const FetchOptions& options = {});
// The release only when it is newer than `current_version`.
std::optional<host::Release> check(const std::string& manifest_url, std::string_view current_version,
                                   const FetchOptions& options = {});

// What kind of install this is. A self-contained build is what every installer, package and
// bridge download carries (built with -DCORVALE_SELF_CONTAINED=ON); otherwise the program runs
// from a source tree.
struct Install {
  config::Platform platform = config::Platform::Linux;
  bool self_contained = false;
  bool bridge_managed = false;  // a self-contained build kept by the source-install bridge
  bool elevated = false;        // Windows administrator rights
};
Install this_install();

// Whether `executable` sits in a `bin` folder (one of its first four parents) of an old source
// tree, recognised by its top CMakeLists.txt and the command line's source file.
bool in_bridge_layout(const std::filesystem::path& executable);

bool is_packaged_linux(const Install& install);
bool is_packaged(const Install& install);
bool can_install_automatically(const Install& install);
// Whether the release carries something this machine can install (true with none).
bool platform_build_published(const std::optional<host::Release>& release, const Install& install);

// The owner's sentences for installs that cannot update from the settings page.
std::string pkg_update_hint(const std::optional<host::Release>& release);
std::string pkgrenew_hint(const std::optional<host::Release>& release, const std::string& arch = deb_arch());
std::string source_install_hint(const std::optional<host::Release>& release,
                                config::Platform platform = config::current_platform(),
                                const std::string& arch = deb_arch());

}  // namespace corvale::updates
