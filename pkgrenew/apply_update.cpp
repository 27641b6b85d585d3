/*
 * Carries one update from channel name to installed package: the channel picks a manifest address,
 * the manifest yields an Offer for this machine, and the offer is checked before any package byte
 * is requested. The order matters, since stage relies on check_offer having accepted the address
 * and checksum, and the installer must only see a path that stage has returned. The staging folder
 * is a local of apply_update, so it outlives the installer call. Steps report refusal by throwing,
 * which skips everything after them.
 */
#include "pkgrenew/apply_update.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "app/base/ascii_text.h"
#include "app/base/digest.h"
#include "app/base/errors.h"
#include "app/base/json.h"
#include "app/base/json_text.h"
#include "app/base/log.h"
#include "app/base/release_version.h"
#include "app/base/scratch_folder.h"
#include "app/base/unicode.h"
#include "pkgrenew/errors.h"
#include "pkgrenew/install_deb.h"
#include "pkgrenew/signature.h"

namespace pkgrenew {
namespace fs = std::filesystem;
using corvale::FileError;
using corvale::Json;
using corvale::plain_file_name;

namespace {

// A manifest value as text: missing, null, false and empty read as "".
std::string text_of(const Json& object, const char* key) {
  if (!object.is_object()) return "";
  const Json value = object.value(key, Json());
  if (value.is_null() || (value.is_boolean() && !value.get<bool>())) return "";
  if (value.is_string()) return value.get<std::string>();
  // Numbers, true, arrays and objects come back as their JSON text, so a version given as the
  // number 2 reads as "2".
  return corvale::json_text::compact(value);
}

// The message takes errno as it stands, so call this straight after the failing system call.
[[noreturn]] void file_failure(const std::string& what, const fs::path& path) {
  throw FileError(what + " " + path.string() + ": " + std::strerror(errno));
}

// A file's bytes mapped read-only, for the signature check of a package too large to copy.
class Mapped {
 public:
  explicit Mapped(int fd, std::size_t size) : size_(size) {
    // mmap rejects a length of zero, so an empty file stays unmapped and bytes() answers an empty
    // view.
    if (size_ == 0) return;
    void* data = ::mmap(nullptr, size_, PROT_READ, MAP_PRIVATE, fd, 0);
    if (data == MAP_FAILED) throw FileError(std::string("cannot read the staged package: ") + std::strerror(errno));
    data_ = static_cast<const char*>(data);
  }
  ~Mapped() {
    if (data_ != nullptr) ::munmap(const_cast<char*>(data_), size_);
  }
  // A copy would unmap the same region a second time.
  Mapped(const Mapped&) = delete;
  Mapped& operator=(const Mapped&) = delete;
  // The view points into the mapping and must not outlive this object.
  std::string_view bytes() const { return {data_ == nullptr ? "" : data_, size_}; }

 private:
  const char* data_ = nullptr;
  std::size_t size_ = 0;
};

// Of the manifest's fields, only the version is sure to be filled when read_offer returns.
// check_offer insists on the address and checksum, and an empty signature is left for
// verify_signature to refuse.
struct Offer {
  std::string version;
  std::string arch;
  std::string url;
  std::string sha256;
  std::string signature;
};

Offer read_offer(const std::string& body, const std::string& arch) {
  Json manifest;
  if (!corvale::json_text::is_utf8(body)) throw UpdateRefused("the update service returned something unreadable");
  try {
    manifest = corvale::json_text::parse(body);
  } catch (const std::exception&) {
    throw UpdateRefused("the update service returned something unreadable");
  }
  if (!manifest.is_object()) throw corvale::ValueError("the update service's manifest is not a JSON object");
  Offer offer;
  offer.version = text_of(manifest, "version");
  if (offer.version.empty()) throw UpdateRefused("the update service named no version");
  offer.arch = arch;
  const Json linux_entries = manifest.value("linux", Json::object());
  // A missing or wrongly typed section becomes an empty object, so its fields read as "" and
  // check_offer can refuse with a sentence that names the version and architecture.
  const Json entry = linux_entries.is_object() ? linux_entries.value(arch, Json::object()) : Json::object();
  offer.url = text_of(entry, "url");
  // stage compares checksums as exact text, so differences in letter case are removed here.
  offer.sha256 = corvale::ascii_text::lower(text_of(entry, "sha256"));
  offer.signature = text_of(entry, "signature");
  return offer;
}

void check_offer(const Offer& offer, const Options& options) {
  if (offer.url.empty()) throw UpdateRefused(offer.version + " publishes no package for " + offer.arch);
  // Every string starts with the empty string, so an empty prefix would let any address through;
  // it refuses instead.
  if (options.download_prefix.empty() || !offer.url.starts_with(options.download_prefix)) {
    throw UpdateRefused("the published package is not on our download service");
  }
  if (offer.sha256.empty()) throw UpdateRefused("this release publishes no checksum for its package");
}

// Downloads straight into the private folder while hashing, then checks checksum and signature
// on the bytes as written; answers the staged path.
fs::path stage(const Offer& offer, const fs::path& folder, const Options& options) {
  // Both parts come from outside this function and end up in a path, so one that fails
  // plain_file_name is replaced by a fixed word. Version 2.1.0 on amd64 gives
  // corvale_2.1.0_amd64.deb, and a rejected version gives corvale_update_amd64.deb.
  const std::string name = "corvale_" + (plain_file_name(offer.version) ? offer.version : std::string("update")) + "_" +
                           (plain_file_name(offer.arch) ? offer.arch : std::string("unknown")) + ".deb";
  const fs::path staged = folder / name;
  // O_EXCL fails if the name already exists, even as a link, so the descriptor belongs to a file
  // created here. Read access is needed for the later mapping.
  int fd = ::open(staged.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) file_failure("cannot create", staged);
  // Closes the descriptor on each way out, exceptions included. Being declared before the mapping,
  // it is destroyed after it.
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  corvale::digest::Sha256 hash;
  std::size_t size = 0;
  fetch_into(
      offer.url, options.download_timeout_s,
      [&](std::string_view chunk) {
        // The write loop uses up chunk, so hashing and counting have to come first.
        hash.update(chunk);
        size += chunk.size();
        while (!chunk.empty()) {
          ssize_t n = ::write(fd, chunk.data(), chunk.size());
          if (n < 0 && errno == EINTR) continue;
          if (n < 0) file_failure("cannot write", staged);
          // write may take only part of the data: if 600 of 1000 bytes went out, the loop goes
          // round again with the last 400.
          chunk.remove_prefix(static_cast<std::size_t>(n));
        }
      },
      options.fetch);
  // Meaningful only after fetch_into has returned, because it can still refuse after pieces have
  // been written.
  if (hash.hex() != offer.sha256) throw UpdateRefused("the downloaded package does not match its published checksum");
  Mapped bytes(fd, size);
  verify_signature(bytes.bytes(), offer.signature, options.public_key);
  // The umask can narrow the mode given to open; this sets exactly 0600.
  if (::fchmod(fd, 0600) != 0) file_failure("cannot set the mode of", staged);
  return staged;
}

}  // namespace

std::map<std::string, std::string> default_channels() {
  const std::string base(MANIFEST_BASE);
  return {{"stable", base + "latest.json"}, {"testing", base + "testing.json"}, {"internal", base + "internal.json"}};
}

std::string channel_url(std::string_view channel, const std::map<std::string, std::string>& channels) {
  // Keys of the map must be lower case and trimmed to be found: " Testing " looks up "testing".
  const std::string name = corvale::ascii_text::lower(corvale::unicode::trim(channel));
  if (auto found = channels.find(name); found != channels.end()) return found->second;
  auto stable = channels.find("stable");
  return stable == channels.end() ? std::string() : stable->second;
}

std::string apply_update(const fs::path& data_dir, std::string_view channel, std::string_view current_version,
                         const Options& options) {
  (void)data_dir;  // the package is staged outside it: the service account owns that folder
  const bool root = options.is_root ? options.is_root() : ::geteuid() == 0;
  // Comes before the first request, so a run without root contacts nobody.
  if (!root) throw UpdateRefused("this has to run as root");
  const std::string address = channel_url(channel, options.channels);
  const std::string arch = options.arch ? options.arch() : corvale::release_version::deb_arch();
  const Offer offer = read_offer(fetch(address, options.timeout_s, options.fetch), arch);
  // Runs before the version comparison, so an incomplete entry is refused even when the current
  // version is up to date.
  check_offer(offer, options);
  if (!current_version.empty() && !corvale::release_version::is_newer(offer.version, current_version)) {
    return "already on " + std::string(current_version) + "; the channel offers " + offer.version;
  }
  // Root's own folder (0700) in a sticky one: nobody else can swap the package in it between the
  // check and apt-get, nor rename the folder away.
  corvale::ScratchFolder folder("corvale-update-", options.staging_parent);
  const fs::path staged = stage(offer, folder.path(), options);
  if (options.installer) {
    options.installer(staged);
  } else {
    install_deb(staged, options.apt_get);
  }
  // Reached only if the installer returned, since a failed installation throws.
  corvale::log::named<"pkgrenew">()->info("installed {} from the {} channel", offer.version, channel);
  return "installed " + offer.version;
}

}  // namespace pkgrenew
