/*
 * Turns a release manifest's address into a Release, and turns what is known about this install
 * into update decisions and advice. fetch_or_why() first decides whether the address may be asked
 * at all, then read_from_network() makes the request and read_manifest() decodes the body.
 * Failures travel as text beside the Release in a variant until fetch() drops the text, and
 * check() adds the version comparison. The install functions further down work from an Install and
 * an optional Release alone, so they can be called with made-up values and without a network.
 * Nothing is remembered between calls.
 */
#include "app/host/updates.h"

#include <cmath>
#include <system_error>

#include "app/base/http_client.h"
#include "app/base/json_text.h"
#include "app/base/log.h"
#include "app/host/phonehome.h"
#include "app/settings/config.h"
#include "app/settings/config_vendor.h"

namespace corvale::updates {
namespace fs = std::filesystem;
using host::Release;

namespace {

// A manifest value as text: missing, null, false and empty read as "".
std::string text_of(const Json& object, const char* key) {
  if (!object.is_object()) return "";
  // value() needs an object, which is why anything else has already been answered with "".
  const Json value = object.value(key, Json());
  if (value.is_null() || (value.is_boolean() && !value.get<bool>())) return "";
  if (value.is_string()) return value.get<std::string>();
  if (value.is_boolean()) return "True";
  // Numbers, arrays and objects keep their JSON spelling, so a manifest with "version": 2 yields
  // "2" and still counts as naming a version.
  return json_text::compact(value);
}

long long integer_of(const Json& object, const char* key) {
  const Json value = object.value(key, Json());
  if (value.is_number_integer()) return value.get<long long>();
  if (value.is_number_float() && std::isfinite(value.get<double>())) return static_cast<long long>(value.get<double>());
  if (value.is_boolean()) return value.get<bool>() ? 1 : 0;
  if (value.is_string()) {
    try {
      std::size_t used = 0;
      const std::string text = value.get<std::string>();
      long long number = std::stoll(text, &used);
      // stoll() stops at the first character it cannot use and reports that position in `used`.
      // Only white space may follow: "12 " gives 12, while "12abc" gives 0 instead of a half-read
      // number.
      return text.find_first_not_of(" \t\r\n", used) == std::string::npos ? number : 0;
    } catch (const std::exception&) {
      return 0;
    }
  }
  return 0;
}

// A missing member and one of the wrong type both become an empty object, so lookups can be
// chained without checks between them and simply end in empty strings.
Json object_at(const Json& object, const std::string& key) {
  Json value = object.value(key, Json::object());
  return value.is_object() ? value : Json::object();
}

std::string after_last_slash(const std::string& address) {
  std::size_t slash = address.rfind('/');
  return slash == std::string::npos ? address : address.substr(slash + 1);
}

// Prefers the address the manifest gives; without a release or a package entry it builds the fixed
// name, such as corvale_amd64.deb for the arch "amd64".
std::string package_address(const std::optional<Release>& release, const std::string& arch) {
  if (release && !release->deb_url.empty()) return release->deb_url;
  return download_base() + "/corvale_" + arch + ".deb";
}

}  // namespace

std::string download_base() { return std::string(config::WEB_URL) + "/download"; }

// An address that already has a query is extended with "&". At wall time 1700000000.9, "m.json"
// becomes "m.json?t=1700000000" and "m.json?c=1" becomes "m.json?c=1&t=1700000000".
std::string cache_busted(std::string_view url, const Clock& clock) {
  const std::string joiner = url.find('?') == std::string_view::npos ? "?" : "&";
  return std::string(url) + joiner + "t=" + std::to_string(static_cast<long long>(std::floor(clock.wall())));
}

std::variant<Release, std::string> read_manifest(std::string_view body, const std::string& arch) {
  if (!json_text::is_utf8(body)) return std::string("the manifest is not UTF-8 text");
  Json manifest;
  try {
    manifest = json_text::parse(body);
  } catch (const std::exception& failure) {
    return std::string("the manifest is not JSON (") + failure.what() + ")";
  }
  if (!manifest.is_object()) return std::string("the manifest is not a JSON object");
  Release release;
  release.version = text_of(manifest, "version");
  release.url = text_of(manifest, "url");
  // Only these two fields are required. The others may come out empty, and later code such as
  // platform_build_published() decides whether that matters for a given install.
  if (release.version.empty() || release.url.empty()) return std::string("the manifest names no version or no url");
  release.sha256 = text_of(manifest, "sha256");
  release.is_signed = truthy(manifest.value("signed", Json()));
  release.notes_url = text_of(manifest, "notes_url");
  release.schema = integer_of(manifest, "schema");
  release.source_url = text_of(manifest, "source_url");
  release.source_sha256 = text_of(manifest, "source_sha256");
  const Json macos = object_at(manifest, "macos");
  release.pkg_url = text_of(macos, "url");
  release.pkg_sha256 = text_of(macos, "sha256");
  // The linux entries are keyed by architecture, unlike the single macos entry. An architecture
  // that is not listed leaves the three deb fields empty and does not make the manifest invalid.
  const Json entry = object_at(object_at(manifest, "linux"), arch);
  release.deb_url = text_of(entry, "url");
  release.deb_sha256 = text_of(entry, "sha256");
  release.deb_signature = text_of(entry, "signature");
  return release;
}

namespace {

std::variant<Release, std::string> read_from_network(const std::string& url, const FetchOptions& options,
                                                     const Clock& clock) {
  // Exceptions thrown by the client or while decoding end here as a reason, so callers handle one
  // kind of failure.
  try {
    http_client::Client client(
        {.user_agent = "corvale-update-check", .ca_file = options.ca_file, .timeout = options.timeout});
    http_client::Response response =
        client.get(cache_busted(url, clock), {{"Cache-Control", "no-cache"}, {"Pragma", "no-cache"}});
    if (response.status < 200 || response.status > 299) {
      return "the release server answered HTTP status " + std::to_string(response.status);
    }
    std::variant<Release, std::string> outcome =
        read_manifest(response.body, options.arch.empty() ? deb_arch() : options.arch);
    // Stores the address as it was given, not the cache-busted one, which differs from one second
    // to the next.
    if (Release* release = std::get_if<Release>(&outcome)) release->manifest_url = url;
    return outcome;
  } catch (const std::exception& failure) {
    return std::string(failure.what());
  }
}

}  // namespace

std::variant<Release, std::string> fetch_or_why(const std::string& url, const FetchOptions& options) {
  const Clock& clock = options.clock != nullptr ? *options.clock : system_clock();
  // Starts as an empty Release, which must not escape: each of the three branches below replaces
  // it.
  std::variant<Release, std::string> outcome;
  // A test or build run never reaches the vendor's real release service, not even to read; a
  // build whose release service is still a placeholder never looks its name up.
  if ((url.starts_with(config::MANIFEST_BASE) || config::manifest_host_allowed(url)) &&
      !phonehome::allowed("release check")) {
    // Reached only for the vendor's or an allowed manifest host. Another address, such as a local
    // test server, goes on to the placeholder test even in a test run.
    outcome = std::string("release checks do not reach the vendor from a test or build run");
  } else if (config::is_placeholder(url)) {
    outcome = std::string(NOT_IN_THIS_BUILD);
  } else {
    outcome = read_from_network(url, options, clock);
  }
  if (const std::string* why = std::get_if<std::string>(&outcome)) {
    log::named<"updates">()->debug("update check failed: {}", *why);
  }
  return outcome;
}

std::optional<Release> fetch(const std::string& url, const FetchOptions& options) {
  std::variant<Release, std::string> outcome = fetch_or_why(url, options);
  if (Release* release = std::get_if<Release>(&outcome)) return std::move(*release);
  return std::nullopt;
}

// None means either that the read failed or that the release is not newer. A caller that must tell
// these apart needs fetch_or_why().
std::optional<Release> check(const std::string& manifest_url, std::string_view current_version,
                             const FetchOptions& options) {
  std::optional<Release> release = fetch(manifest_url, options);
  if (release && is_newer(release->version, current_version)) return release;
  return std::nullopt;
}

bool in_bridge_layout(const fs::path& executable) {
  std::error_code error;
  // Links are resolved first, so the search climbs from the real location of the program and not
  // from a link to it.
  fs::path folder = fs::weakly_canonical(executable, error);
  if (error) return false;
  // For /opt/tree/bin/v2/corvale the first parent is v2 and the second is bin, which makes
  // /opt/tree the candidate tree. The parent of the root is the root itself, so that comparison
  // ends the climb on short paths.
  for (int depth = 0; depth < 4 && folder.has_parent_path() && folder != folder.parent_path(); ++depth) {
    folder = folder.parent_path();
    if (folder.filename() != "bin") continue;
    const fs::path tree = folder.parent_path();
    // Both files must exist, since a folder named bin proves nothing alone. If either is missing
    // the climb goes on, because a higher bin may still match.
    if (fs::is_regular_file(tree / "CMakeLists.txt", error) &&
        fs::is_regular_file(tree / "app" / "cli" / "cli.cpp", error)) {
      return true;
    }
  }
  return false;
}

Install this_install() {
  Install install;
  install.platform = config::current_platform();
#ifdef CORVALE_SELF_CONTAINED
  install.self_contained = true;
#endif
  std::error_code error;
  // Where /proc does not exist the read fails, and the install then counts as not bridge-managed.
  const fs::path executable = fs::read_symlink("/proc/self/exe", error);
  install.bridge_managed = install.self_contained && !error && in_bridge_layout(executable);
  return install;
}

bool is_packaged_linux(const Install& install) {
  return install.self_contained && install.platform == config::Platform::Linux;
}

bool is_packaged(const Install& install) {
  return install.self_contained &&
         (install.platform == config::Platform::Linux || install.platform == config::Platform::MacOS);
}

// The order matters: a bridge-managed install qualifies on every platform before the other tests
// are made. After that a source install is refused, Windows depends on administrator rights, and
// of the rest only a packaged Linux build qualifies, so a macOS package does not.
bool can_install_automatically(const Install& install) {
  if (install.bridge_managed) return true;
  if (!install.self_contained) return false;
  if (install.platform == config::Platform::Windows) return install.elevated;
  return is_packaged_linux(install);
}

// False means that a release exists but lacks the package this install would need. macOS packages
// need both address and checksum, Linux ones only the address; source installs and other platforms
// get true.
bool platform_build_published(const std::optional<Release>& release, const Install& install) {
  if (!release) return true;
  if (install.platform == config::Platform::MacOS) {
    if (!install.self_contained || install.bridge_managed) return true;
    return !release->pkg_url.empty() && !release->pkg_sha256.empty();
  }
  if (is_packaged_linux(install)) return !release->deb_url.empty();
  return true;
}

std::string pkg_update_hint(const std::optional<Release>& release) {
  if (release && !release->pkg_url.empty()) {
    return "This copy was installed from a package, so it updates by installing the new one: " + release->pkg_url +
           ". Open it and your recordings and settings are kept.";
  }
  return "This copy was installed from a package, so it updates by installing the new one. Download it from " +
         download_base() + "/ and open it; your recordings and settings are kept.";
}

std::string pkgrenew_hint(const std::optional<Release>& release, const std::string& arch) {
  const std::string address = package_address(release, arch);
  // curl -O saves under the last part of the address, so the file name for apt is cut from that
  // same address. The leading "./" makes apt read a local file instead of looking up a package
  // name.
  return "This is a system package, so it updates through apt rather than from here. In a terminal: curl -fLO " +
         address + " && sudo apt install ./" + after_last_slash(address);
}

std::string source_install_hint(const std::optional<Release>& release, config::Platform platform,
                                const std::string& arch) {
  const std::string opening =
      "This copy was installed from source, which we no longer publish, so it cannot update "
      "itself any more. ";
  if (platform == config::Platform::Linux) {
    return opening + "The packaged version replaces it: " + package_address(release, arch) +
           ". It runs as a system service and keeps its data in a different place, so your recording needs moving "
           "across: ask us for the steps before you install it, so that nothing is lost.";
  }
  if (platform == config::Platform::MacOS) {
    // Without a package address this falls back to the download page, whereas the Linux branch can
    // build a file name from the architecture.
    const std::string address = release && !release->pkg_url.empty() ? release->pkg_url : download_base() + "/";
    return opening + "The packaged version replaces it: " + address +
           ". Ask us for the steps first: the package keeps its data in a different place, so your recording needs "
           "moving across.";
  }
  // Windows and the remaining platforms share this ending.
  return opening + "Download the current installer from " + download_base() + "/ and run it.";
}

}  // namespace corvale::updates
