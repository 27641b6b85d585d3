// The root half of a Debian-package update: the newest signed package of the owner's channel
// for this machine, fetched from the built-in channel manifest, checked against its published
// checksum and the built-in signing key, staged in a folder only root can reach and handed to
// apt-get. Of its caller it trusts only the channel name and the running version; nothing the
// service account can write steers it. Runs on the calling thread and keeps nothing.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "pkgrenew/constants.h"
#include "pkgrenew/fetch.h"

namespace pkgrenew {

// The three channel addresses: stable → latest.json, testing → testing.json, internal →
// internal.json under MANIFEST_BASE.
std::map<std::string, std::string> default_channels();

// Everything the update trusts or touches, each defaulting to the built-in constant or the real
// system; tests aim it at a fake vendor and a stand-in apt-get. The program never changes these.
struct Options {
  std::map<std::string, std::string> channels = default_channels();
  std::string download_prefix = std::string(DOWNLOAD_PREFIX);
  std::string public_key = std::string(PUBLIC_KEY);
  FetchOptions fetch = {};
  double timeout_s = TIMEOUT_S;
  double download_timeout_s = DOWNLOAD_TIMEOUT_S;
  std::function<bool()> is_root = nullptr;      // default: effective user id 0
  std::function<std::string()> arch = nullptr;  // default: this machine's Debian architecture
  // Installs the staged package; default: install_deb with `apt_get`.
  std::function<void(const std::filesystem::path&)> installer = nullptr;
  std::string apt_get = "apt-get";
  // Where the private staging folder is made; empty: the system's temporary folder, whose
  // sticky bit keeps others from renaming root's folder away.
  std::filesystem::path staging_parent = {};
};

// The address for the channel name trimmed and in lower case; any other name gives stable's.
std::string channel_url(std::string_view channel,
                        const std::map<std::string, std::string>& channels = default_channels());

// "installed <version>", or "already on <current>; the channel offers <version>" when nothing
// is newer (an empty `current_version` installs whatever the channel offers). Throws
// UpdateRefused with the owner's sentence; other failures (staging, a missing apt-get) throw as
// they are. `data_dir` names the install whose channel this is.
std::string apply_update(const std::filesystem::path& data_dir, std::string_view channel = "stable",
                         std::string_view current_version = "", const Options& options = {});

}  // namespace pkgrenew
