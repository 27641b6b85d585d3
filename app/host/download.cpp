/*
 * Fetches an installer, checks it against its published SHA-256 and lets it take its final name
 * only after that. Settling the address, checksum and file name comes first, so a release that
 * cannot be verified is refused before any request is made. Each received chunk goes to the
 * temporary file and the hash together, and the commit is the last step. One process-wide lock
 * covers the whole download; the start-up sweep does not take it, so it must not run beside a
 * download.
 */
#include "app/host/download.h"

#include "app/base/ascii_text.h"
#include "app/base/atomic_file.h"
#include "app/base/digest.h"
#include "app/base/http_client.h"
#include "app/base/log.h"
#include "app/base/scratch_folder.h"

namespace corvale::download {
namespace fs = std::filesystem;
using host::UpdateError;

// Recursive, so a thread that already holds it for a hand-off can call download(), which locks it
// again, without blocking itself.
std::recursive_mutex& update_lock() {
  static std::recursive_mutex lock;
  return lock;
}

// Each candidate must pass plain_file_name(), even the name built from the version, since the
// version is outside text too. The last resort is a fixed name, so there is always a result.
std::string file_name(const std::string& address, const std::string& fallback, const std::string& version) {
  const std::size_t slash = address.rfind('/');
  const std::string last = slash == std::string::npos ? address : address.substr(slash + 1);
  if (plain_file_name(last)) return last;
  if (plain_file_name(fallback)) return fallback;
  const std::string made = "corvale-" + version + "-setup.exe";
  return plain_file_name(made) ? made : "corvale-setup.exe";
}

fs::path download(const host::Release& release, const fs::path& directory, const Options& options) {
  std::lock_guard hold(update_lock());
  const std::string address = options.url.empty() ? release.url : options.url;
  // The release's checksum applies only to the release's own address. A different address must
  // bring its own, or the empty checksum is refused below.
  const std::string checksum =
      address != release.url ? options.sha256 : (options.sha256.empty() ? release.sha256 : options.sha256);
  if (address.empty()) throw UpdateError("that release has no download");
  if (checksum.empty()) throw UpdateError("that release publishes no checksum, so it cannot be verified");
  const fs::path final_path = directory / file_name(address, options.fallback_name, release.version);
  std::string digest_hex;
  try {
    fs::create_directories(directory);
    atomic_file::Writer part(final_path, {.mode = 0644, .temp_suffix = ".part"});
    digest::Sha256 hash;
    std::uint64_t received = 0;
    const std::uint64_t total = 0;  // the client does not pass the announced length on
    // The body limit, 4 << 30, is 4 GiB.
    http_client::Client client({.user_agent = "corvale-update-check",
                                .ca_file = options.ca_file,
                                .timeout = options.timeout,
                                .max_body_bytes = std::size_t{4} << 30});
    http_client::Request request;
    request.url = address;
    request.timeout = options.timeout;
    request.follow_https_redirects = true;
    // The file and the hash see the same bytes in the same order, so the finished file need not be
    // read back. The body of an error answer can arrive here as well; the status check after
    // send() stops it from being committed.
    request.on_body = [&](std::string_view chunk) {
      part.append(chunk);
      hash.update(chunk);
      received += chunk.size();
      if (options.progress) options.progress(received, total);
    };
    http_client::Response response = client.send(request);
    if (response.status < 200 || response.status > 299) {
      throw Error("the server answered HTTP status " + std::to_string(response.status));
    }
    part.close();
    digest_hex = hash.hex();
    // Only the published side is lowered, so a checksum in capitals matches as long as hash.hex()
    // gives lower case.
    if (digest_hex != ascii_text::lower(checksum)) {
      throw UpdateError(
          "the download did not match its published checksum and has been deleted. Try again, or install it by hand "
          "from the release page.");
    }
    // Every check has to stay above this line, because the commit gives the file its final name.
    part.commit();
  } catch (const UpdateError&) {
    // Must precede the general handler, which would put "could not download the update" in front
    // of a sentence already written for the owner.
    throw;
  } catch (const std::exception& failure) {
    throw UpdateError(std::string("could not download the update: ") + failure.what());
  }
  log::named<"updates">()->info("downloaded and verified {}", final_path.filename().string());
  return final_path;
}

// A missing directory counts as nothing to do. Folders with a matching name are left in place, and
// a file that cannot be removed is logged and skipped without ending the sweep.
int sweep_downloads(const fs::path& directory) {
  std::error_code error;
  if (!fs::is_directory(directory, error)) return 0;
  int removed = 0;
  for (const auto& entry : fs::directory_iterator(directory, error)) {
    const std::string name = entry.path().filename().string();
    if (!name.ends_with(".pkg") && !name.ends_with(".part")) continue;
    std::error_code failed;
    if (!entry.is_regular_file(failed) || !fs::remove(entry.path(), failed)) {
      log::named<"updates">()->debug("could not remove {}", entry.path().string());
      continue;
    }
    ++removed;
  }
  if (removed > 0) log::named<"updates">()->info("cleared {} finished installer download(s)", removed);
  return removed;
}

}  // namespace corvale::download
