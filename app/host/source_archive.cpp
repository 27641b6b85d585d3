// The tarball route of the source update: the release's source archive, taken only from a
// manifest of an allowed host and only with its published checksum, unpacked after every member
// was checked, and copied over the running tree.
#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <set>

#include "app/base/ascii_text.h"
#include "app/base/atomic_file.h"
#include "app/base/digest.h"
#include "app/base/http_client.h"
#include "app/base/scratch_folder.h"
#include "app/host/source_update.h"
#include "app/host/source_update_parts.h"
#include "app/settings/config.h"

namespace corvale::source_update {
namespace fs = std::filesystem;

namespace {

// Compared with the first-level names of the new tree only: a config.json directly under it is
// left out, while one deeper, such as app/config.json, is copied like any other file.
const std::set<std::string> KEEP_ON_UPDATE = {".env", ".venv", "config.json", ".git"};

// Streams the archive into `folder`/package.tar.gz while hashing; answers its path.
fs::path download_verified(const host::Release& release, const fs::path& folder, const Options& options) {
  // Refused before any request goes out, because without a published digest the comparison further
  // down would have nothing to compare with.
  if (release.source_sha256.empty()) throw Error("that release publishes no checksum, so it cannot be verified");
  const fs::path path = folder / "package.tar.gz";
  atomic_file::Writer file(path, {.temp_suffix = ".part"});
  digest::Sha256 hash;
  // The body limit is 1 << 30 bytes, that is 1 GiB, well above the size of a source archive but
  // still a bound on what one download can put on the disk.
  http_client::Client client({.user_agent = "corvale-update",
                              .ca_file = options.ca_file,
                              .timeout = DOWNLOAD_TIMEOUT_S,
                              .max_body_bytes = std::size_t{1} << 30});
  http_client::Request request;
  request.url = release.source_url;
  request.follow_https_redirects = true;
  // File and hash are fed the same chunk in the same order, so the digest covers exactly the bytes
  // written and the archive never has to sit in memory whole.
  request.on_body = [&](std::string_view chunk) {
    file.append(chunk);
    hash.update(chunk);
  };
  http_client::Response response = client.send(request);
  file.close();
  // The body of an error answer has gone through on_body as well. Testing the status before the
  // digest makes a 404 read as a 404 instead of as a checksum mismatch.
  if (response.status < 200 || response.status > 299) {
    throw Error("the server answered HTTP status " + std::to_string(response.status));
  }
  const std::string digest_hex = hash.hex();
  // Only the published side is lowered, so a digest published in capitals still matches; this
  // relies on hash.hex() answering lower-case digits.
  const std::string published = ascii_text::lower(release.source_sha256);
  if (digest_hex != published) {
    throw Error("the download did not match its published checksum (expected " + published.substr(0, 12) + "…, got " +
                digest_hex.substr(0, 12) + "…)");
  }
  // Reached only when both status and digest are right, since each failure above throws first.
  // Keep the commit last, or an unverified archive could get the final name.
  file.commit();
  return path;
}

// `name` joined to `folder` and made lexical: whether it stays inside.
bool lands_inside(const fs::path& folder, const fs::path& target) {
  // Works on path components, not on string prefixes. With folder /t/unpacked, the target
  // /t/unpacked/../evil becomes /t/evil, then ../evil relative to the folder, and is refused;
  // /t/unpacked-2/x gives ../unpacked-2/x and is refused too. It reads no disk, so links that
  // already exist are not followed.
  const fs::path normal = target.lexically_normal();
  const fs::path relative = normal.lexically_relative(folder);
  return !relative.empty() && *relative.begin() != "..";
}

using Reader = std::unique_ptr<archive, decltype(&archive_read_free)>;

// Opens the file for one forward pass and hands over ownership of the handle, which the deleter
// frees on every way out. Only the gzip filter and the tar format are switched on, so a zip, for
// example, is not recognised.
Reader open_archive(const fs::path& path) {
  Reader reader(archive_read_new(), archive_read_free);
  archive_read_support_filter_gzip(reader.get());
  archive_read_support_format_tar(reader.get());
  // Reads in blocks of 1 << 20 bytes (1 MiB). The error text belongs to the handle, so it is
  // copied into the exception before unwinding frees the reader.
  if (archive_read_open_filename(reader.get(), path.c_str(), 1 << 20) != ARCHIVE_OK) {
    throw Error(std::string("the update archive cannot be read: ") + archive_error_string(reader.get()));
  }
  return reader;
}

// Every member checked before anything is written; answers the one top-level name.
std::string check_members(const fs::path& archive_path, const fs::path& folder) {
  // A pass of its own over the headers: the reader cannot go back, so extract() opens the archive
  // a second time once this one has accepted all members.
  Reader reader = open_archive(archive_path);
  std::set<std::string> tops;
  archive_entry* entry = nullptr;
  int status = ARCHIVE_OK;
  while ((status = archive_read_next_header(reader.get(), &entry)) == ARCHIVE_OK) {
    const std::string name = archive_entry_pathname(entry) ? archive_entry_pathname(entry) : "";
    const fs::path member(name);
    // Takes the first real component as the top: ./pkg/app/main.cpp and pkg/README both give pkg,
    // and a bare ./ entry gives none.
    for (const auto& part : member) {
      if (part.empty() || part == ".") continue;
      tops.insert(part.string());
      break;
    }
    const fs::path destination = folder / member;
    // An entry that names the folder itself, such as ./, is accepted; an absolute name is refused
    // outright, because joining it to the folder would drop the folder.
    const bool escapes = member.is_absolute() || (!lands_inside(folder, destination) &&
                                                  destination.lexically_normal() != folder.lexically_normal());
    bool link_escapes = false;
    // A hard link names its target from the archive's root, so it is resolved against the folder,
    // not against the place of the link.
    if (const char* hard = archive_entry_hardlink(entry)) {
      link_escapes = fs::path(hard).is_absolute() || !lands_inside(folder, folder / hard);
    }
    // A symbolic link is resolved from the directory that holds it. For pkg/a/link, the target
    // ../../x lands at x inside the folder, while ../../../x climbs out and is refused.
    if (const char* soft = archive_entry_symlink(entry)) {
      link_escapes = fs::path(soft).is_absolute() || !lands_inside(folder, destination.parent_path() / soft);
    }
    if (escapes || link_escapes) throw Error("the update archive escapes its folder: " + name);
    archive_read_data_skip(reader.get());
  }
  // The loop stops at any status but ARCHIVE_OK; only ARCHIVE_EOF means that all headers were
  // seen, so a truncated archive is not taken for a short one.
  if (status != ARCHIVE_EOF)
    throw Error(std::string("the update archive is damaged: ") + archive_error_string(reader.get()));
  // An empty archive gives zero tops and is refused here as well, so begin() below has an element
  // to read.
  if (tops.size() != 1) throw Error("the update archive does not have a single top-level folder");
  return *tops.begin();
}

// Reads the members with one libarchive handle and writes them with another. It relies on
// check_members having passed the same archive and folder first.
void extract(const fs::path& archive_path, const fs::path& folder) {
  Reader reader = open_archive(archive_path);
  std::unique_ptr<archive, decltype(&archive_write_free)> writer(archive_write_disk_new(), archive_write_free);
  // Members are written under the folder by their full path, already checked above; the disk
  // writer still refuses ".." and writing through a link.
  archive_write_disk_set_options(writer.get(), ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_PERM |
                                                   ARCHIVE_EXTRACT_SECURE_NODOTDOT | ARCHIVE_EXTRACT_SECURE_SYMLINKS);
  archive_entry* entry = nullptr;
  int status = ARCHIVE_OK;
  while ((status = archive_read_next_header(reader.get(), &entry)) == ARCHIVE_OK) {
    // Names are made full paths because the disk writer would resolve a relative one against the
    // working directory of the process.
    const std::string destination = (folder / archive_entry_pathname(entry)).string();
    archive_entry_set_pathname(entry, destination.c_str());
    // The target of a hard link needs the same prefix, or it would be looked up from the working
    // directory. The text of a symbolic link stays as it is, since it is read relative to the
    // link.
    if (const char* hard = archive_entry_hardlink(entry)) {
      const std::string target = (folder / hard).string();
      archive_entry_set_hardlink(entry, target.c_str());
    }
    if (archive_write_header(writer.get(), entry) != ARCHIVE_OK) {
      throw Error(std::string("the update archive could not be unpacked: ") + archive_error_string(writer.get()));
    }
    const void* block = nullptr;
    size_t size = 0;
    la_int64_t offset = 0;
    while (archive_read_data_block(reader.get(), &block, &size, &offset) == ARCHIVE_OK) {
      if (archive_write_data_block(writer.get(), block, size, offset) != ARCHIVE_OK) {
        throw Error(std::string("the update archive could not be unpacked: ") + archive_error_string(writer.get()));
      }
    }
    archive_write_finish_entry(writer.get());
  }
  if (status != ARCHIVE_EOF)
    throw Error(std::string("the update archive is damaged: ") + archive_error_string(reader.get()));
}

// Descends into real folders and copies everything else; a link to a folder is copied as a link,
// not walked. Nothing is deleted, so a file that exists only in the running tree stays there.
void copy_merging(const fs::path& from, const fs::path& to) {
  if (fs::is_directory(from) && !fs::is_symlink(from)) {
    fs::create_directories(to);
    for (const auto& entry : fs::directory_iterator(from)) copy_merging(entry.path(), to / entry.path().filename());
    return;
  }
  fs::copy(from, to, fs::copy_options::overwrite_existing | fs::copy_options::copy_symlinks);
}

}  // namespace

fs::path unpacked_root(const fs::path& archive_path, const fs::path& folder) {
  fs::create_directories(folder);
  // The folder is created first so that the whole path can be resolved. The resolved form matters
  // to the disk writer, which refuses to write through a link, even one higher up in the path.
  const fs::path base = fs::weakly_canonical(folder);
  const std::string top = check_members(archive_path, base);
  extract(archive_path, base);
  return base / top;
}

void swap_in_place(const fs::path& new_tree, const fs::path& root) {
  for (const auto& entry : fs::directory_iterator(new_tree)) {
    const std::string name = entry.path().filename().string();
    if (KEEP_ON_UPDATE.contains(name)) continue;
    copy_merging(entry.path(), root / name);
  }
}

// Order matters here: the manifest's host is checked before the download, the archive is verified
// before the tree is touched, and the restart comes only after a good rebuild. Failures in
// fetching, copying or building come back as a Result that carries the steps so far.
Result tarball_update(const host::Release& release, bool restart, const std::string& version_before,
                      const Options& options) {
  std::optional<fs::path> root = install_root(options);
  if (!root) return Result{false, "Could not find the folder this is installed in.", {}, false, version_before};
  // Asked before anything is downloaded, since a tree that cannot be rebuilt should not be
  // overwritten. A caller that supplies its own reinstall commands skips the test.
  if (!options.reinstall && !environment_for(*root))
    return Result{false, detail::NO_ENVIRONMENT, {}, false, version_before};
  std::vector<Step> steps;
  auto fail_fetch = [&](const std::string& why) {
    steps.push_back({"Fetch the new version", false, why});
    return Result{false, "Could not fetch the new version: " + why, steps, false, version_before};
  };
  // The archive carries no signature of its own: its checksum is only as good as the manifest.
  const auto allowed = options.manifest_allowed ? options.manifest_allowed : [](const std::string& url) {
    return config::manifest_host_allowed(url);
  };
  if (!allowed(release.manifest_url)) {
    return fail_fetch("the release did not come from Corvale's own release service, so its source is not taken");
  }
  try {
    // The scratch folder is scoped to this block: the copy into the root has to finish inside it,
    // and the rebuild below uses only the root.
    ScratchFolder scratch("corvale-update-");
    fs::path new_tree;
    try {
      new_tree = unpacked_root(download_verified(release, scratch.path(), options), scratch.path() / "unpacked");
    } catch (const std::exception& failure) {
      return fail_fetch(failure.what());
    }
    steps.push_back({"Fetch the new version", true, "downloaded and verified " + release.version});
    // The fetch has succeeded by now, so a failure to copy is reported as a failed install step;
    // the fetch step stays marked good.
    try {
      swap_in_place(new_tree, *root);
    } catch (const std::exception& failure) {
      steps.push_back({"Install it", false, failure.what()});
      return Result{false, std::string("Could not write the new version: ") + failure.what(), steps, false,
                    version_before};
    }
  } catch (const std::exception& failure) {
    return fail_fetch(failure.what());
  }
  auto [built, output] = detail::reinstall(*root, options);
  steps.push_back({"Install it", built, output});
  // The new sources are already in place at this point, so the message asks for the installer
  // instead of saying that nothing changed.
  if (!built) {
    return Result{false,
                  "The new version was written but would not install. Run the installer again from the site to finish "
                  "the update.",
                  steps, false, version_before};
  }
  return detail::finish_with_restart(Result{true, "", steps, false, version_before}, *root, restart, options);
}

}  // namespace corvale::source_update
