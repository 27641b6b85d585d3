#include "app/host/download.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "app/base/ascii_text.h"
#include "app/base/digest.h"
#include "app/base/http_client.h"
#include "app/base/log.h"
#include "app/base/scratch_folder.h"

namespace corvale::download {
namespace fs = std::filesystem;
using host::UpdateError;

namespace {

// The partial file, written as the body arrives; removed unless kept.
class PartFile {
 public:
  explicit PartFile(fs::path path) : path_(std::move(path)) {
    fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd_ < 0) throw FileError("cannot create " + path_.string() + ": " + std::strerror(errno));
  }
  ~PartFile() {
    if (fd_ >= 0) ::close(fd_);
    if (!kept_) ::unlink(path_.c_str());
  }
  PartFile(const PartFile&) = delete;
  PartFile& operator=(const PartFile&) = delete;

  void write(std::string_view bytes) {
    while (!bytes.empty()) {
      ssize_t n = ::write(fd_, bytes.data(), bytes.size());
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) throw FileError("cannot write " + path_.string() + ": " + std::strerror(errno));
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
  }
  void close() {
    int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0) throw FileError("cannot close " + path_.string() + ": " + std::strerror(errno));
  }
  void keep_as(const fs::path& final_path) {
    std::error_code ignored;
    fs::remove(final_path, ignored);
    fs::rename(path_, final_path);
    kept_ = true;
  }

 private:
  fs::path path_;
  int fd_ = -1;
  bool kept_ = false;
};

}  // namespace

std::recursive_mutex& update_lock() {
  static std::recursive_mutex lock;
  return lock;
}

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
  const std::string checksum =
      address != release.url ? options.sha256 : (options.sha256.empty() ? release.sha256 : options.sha256);
  if (address.empty()) throw UpdateError("that release has no download");
  if (checksum.empty()) throw UpdateError("that release publishes no checksum, so it cannot be verified");
  const fs::path final_path = directory / file_name(address, options.fallback_name, release.version);
  fs::path part_path = final_path;
  part_path += ".part";
  std::string digest_hex;
  try {
    fs::create_directories(directory);
    PartFile part(part_path);
    digest::Sha256 hash;
    std::uint64_t received = 0;
    const std::uint64_t total = 0;  // the client does not pass the announced length on
    http_client::Client client({.user_agent = "corvale-update-check",
                                .ca_file = options.ca_file,
                                .timeout = options.timeout,
                                .max_body_bytes = std::size_t{4} << 30});
    http_client::Request request;
    request.url = address;
    request.timeout = options.timeout;
    request.follow_https_redirects = true;
    request.on_body = [&](std::string_view chunk) {
      part.write(chunk);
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
    if (digest_hex != ascii_text::lower(checksum)) {
      throw UpdateError(
          "the download did not match its published checksum and has been deleted. Try again, or install it by hand "
          "from the release page.");
    }
    part.keep_as(final_path);
  } catch (const UpdateError&) {
    throw;
  } catch (const std::exception& failure) {
    throw UpdateError(std::string("could not download the update: ") + failure.what());
  }
  log::named<"updates">()->info("downloaded and verified {}", final_path.filename().string());
  return final_path;
}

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
