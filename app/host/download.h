// Getting a release's installer onto the disk: the download is streamed into "<name>.part" while
// it is hashed and takes its final name only once its SHA-256 matches the manifest; a failure
// leaves neither file. Redirects are followed only to https://. Downloads and hand-offs of the
// process take one lock, so the owner's button and the unattended loop never write the same
// file at once. Raises host::UpdateError with the owner's sentence.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>

#include "app/host/release.h"

namespace corvale::download {

inline constexpr double DOWNLOAD_TIMEOUT_S = 300.0;

struct Options {
  std::string url = {};            // default: the release's installer
  std::string sha256 = {};         // goes with `url`; default: the release's checksum
  std::string fallback_name = {};  // when the address ends in no usable file name
  // Called after every chunk with the bytes so far and the announced total (0 when unknown).
  std::function<void(std::uint64_t, std::uint64_t)> progress = nullptr;
  std::string ca_file = {};  // trusted roots; empty: the HTTP client's default
  double timeout = DOWNLOAD_TIMEOUT_S;
};

// The verified file's path in `directory` (made with its parents).
std::filesystem::path download(const host::Release& release, const std::filesystem::path& directory,
                               const Options& options = {});

// The file name a download takes: the text after the address's last "/" when it holds only
// letters, digits, ".", "-" and "_" (it ends up in a script run as SYSTEM on Windows), else the
// fallback, else "corvale-<version>-setup.exe".
std::string file_name(const std::string& address, const std::string& fallback, const std::string& version);

// Deletes the *.pkg and *.part files directly in `directory`; how many. Start-up only.
int sweep_downloads(const std::filesystem::path& directory);

// Held around every download and hand-off of the process.
std::recursive_mutex& update_lock();

}  // namespace corvale::download
