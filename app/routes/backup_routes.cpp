#include "app/routes/backup_routes.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <system_error>

#include "app/base/json_text.h"
#include "app/base/log.h"
#include "app/base/num_text.h"
#include "app/host/serving.h"
#include "app/routes/body_flags.h"
#include "app/web/handler.h"
#include "app/web/web.h"

namespace corvale::backup_routes {

namespace fs = std::filesystem;
using handler::Handler;

namespace {

// An archive opened for sending. Its folder is removed as soon as it is open: the open
// descriptor keeps the bytes readable until the last piece is sent.
class OpenArchive {
 public:
  explicit OpenArchive(const fs::path& path) : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {
    if (fd_ < 0) throw FileError("could not open " + path.string() + ": " + std::strerror(errno));
  }
  ~OpenArchive() { ::close(fd_); }
  OpenArchive(const OpenArchive&) = delete;
  OpenArchive& operator=(const OpenArchive&) = delete;

  std::string read(std::uint64_t offset, std::size_t max) const {
    std::string piece(max, '\0');
    std::size_t filled = 0;
    while (filled < max) {
      const ssize_t got = ::pread(fd_, piece.data() + filled, max - filled, static_cast<off_t>(offset + filled));
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) break;
      filled += static_cast<std::size_t>(got);
    }
    piece.resize(filled);
    return piece;
  }

 private:
  int fd_;
};

// A fresh folder under `root` whose name starts "corvale-backup-"; removed with its contents.
class TempFolder {
 public:
  explicit TempFolder(const fs::path& root) {
    std::string pattern = (root / "corvale-backup-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
      throw FileError("could not make a temporary folder in " + root.string() + ": " + std::strerror(errno));
    }
    path_ = pattern;
  }
  ~TempFolder() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

void download(Handler& h, const Context& context) {
  backup::MakeOptions options;
  options.recordings = h.query("recordings").value_or("") != "0";
  options.credentials = credentials_allowed(h.query("credentials"), h.client_address());
  options.version = context.version;
  options.database = context.database;
  std::shared_ptr<OpenArchive> archive;
  std::uint64_t length = 0;
  std::string name;
  try {
    TempFolder folder(context.temp_root);
    const fs::path path = backup::make(context.data_dir, folder.path(), options, *context.clock);
    archive = std::make_shared<OpenArchive>(path);
    length = fs::file_size(path);
    name = path.filename().string();
  } catch (const std::exception& e) {
    log::named<"backup-routes">()->error("could not make a backup: {}", e.what());
    h.send_json(500, {{"ok", false}, {"error", MAKE_FAILED}});
    return;
  }
  auto stream = std::make_shared<web::BodyStream>();
  stream->length = length;
  stream->read = [archive](std::uint64_t offset, std::size_t max) { return archive->read(offset, max); };
  h.send_stream(200, std::move(stream), "application/zip",
                {{"Content-Disposition", "attachment; filename=\"" + name + "\""}});
}

std::string system_error_text(const std::exception& e) {
  if (const auto* failure = dynamic_cast<const fs::filesystem_error*>(&e)) return failure->code().message();
  return e.what();
}

void save(Handler& h, const Context& context) {
  const Json& given = member_or_null(h.body(), "folder");
  const std::string text(given.is_string() ? web::trim(given.get<std::string>()) : "");
  if (text.empty()) {
    h.send_json(400, {{"ok", false}, {"error", NO_FOLDER}});
    return;
  }
  fs::path folder;
  try {
    folder = owner_folder(text, context.home);
  } catch (const FolderRefused& refused) {
    h.send_json(400, {{"ok", false}, {"error", refused.what()}});
    return;
  }
  backup::MakeOptions options;
  options.recordings = body_flags::flag(h.body(), "recordings", true);
  options.version = context.version;
  options.database = context.database;
  try {
    const fs::path path = backup::make(context.data_dir, folder, options, *context.clock);
    h.send_json(200, {{"ok", true}, {"path", path.string()}, {"bytes", fs::file_size(path)}});
  } catch (const std::exception& e) {
    log::named<"backup-routes">()->warn("could not write a backup into {}: {}", folder.string(), e.what());
    h.send_json(400, {{"ok", false}, {"error", "Could not write there: " + system_error_text(e)}});
  }
}

std::optional<std::uint64_t> announced_length(const Handler& h) {
  const auto header = h.request().headers.get("Content-Length");
  if (!header) return std::nullopt;
  const auto parsed = num_text::parse_integer(*header);
  if (!parsed || *parsed < 0) return std::nullopt;
  return static_cast<std::uint64_t>(*parsed);
}

void restore(Handler& h, const Context& context) {
  const std::optional<std::uint64_t> length = announced_length(h);
  if (!length || *length == 0) {
    h.send_json(400, {{"ok", false}, {"error", backup::NO_FILE}});
    return;
  }
  try {
    backup::RestoreUpload upload(context.data_dir, *length, context.upload_cap, context.restore_limits);
    h.read_raw(context.upload_cap, [&upload](std::string_view piece) { return upload.write(piece); });
    h.send_json(200, upload.finish().to_json());
  } catch (const backup::UploadError& e) {
    h.send_json(400, {{"ok", false}, {"error", e.what()}});
  } catch (const handler::BodyFault&) {
    throw;
  } catch (const std::exception& e) {
    log::named<"backup-routes">()->error("could not keep an uploaded backup: {}", e.what());
    h.send_json(500, {{"ok", false}, {"error", "Could not keep the upload: " + system_error_text(e)}});
  }
}

fs::path resolved_folder(const std::optional<std::string>& asked, const fs::path& home) {
  const fs::path fallback = home.empty() ? fs::path("/") : home;
  const std::string text(asked ? web::trim(*asked) : "");
  if (text.empty()) return fallback;
  std::error_code error;
  fs::path real = fs::canonical(owner_folder(text, home), error);
  if (error || !fs::is_directory(real, error)) return fallback;
  return real;
}

Json subfolders(const fs::path& folder) {
  std::vector<std::string> names;
  std::error_code error;
  for (fs::directory_iterator it(folder, fs::directory_options::skip_permission_denied, error), end;
       !error && it != end; it.increment(error)) {
    const std::string name = it->path().filename().string();
    std::error_code kind_error;
    if (name.starts_with(".") || !it->is_directory(kind_error)) continue;
    names.push_back(name);
  }
  std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
    const std::string la = web::lower(a);
    const std::string lb = web::lower(b);
    return la != lb ? la < lb : a < b;
  });
  if (names.size() > MAX_FOLDERS) names.resize(MAX_FOLDERS);
  return Json(names);
}

Json places(const fs::path& home) {
  const std::vector<std::pair<std::string, fs::path>> candidates = {{"Home", home},
                                                                    {"Desktop", home / "Desktop"},
                                                                    {"Documents", home / "Documents"},
                                                                    {"Removable drives", "/media"},
                                                                    {"Network drives", "/mnt"}};
  Json list = Json::array();
  for (const auto& [label, path] : candidates) {
    std::error_code error;
    if (!path.empty() && fs::is_directory(path, error)) list.push_back({{"label", label}, {"path", path.string()}});
  }
  return list;
}

}  // namespace

fs::path owner_folder(std::string_view text, const fs::path& home) {
  // A path holding NUL would be cut short there by every call into the system.
  if (text.find('\0') != std::string_view::npos) throw FolderRefused(std::string(NOT_A_PATH));
  if (text == "~" || text.starts_with("~/")) {
    if (home.empty() || home.is_relative()) throw FolderRefused(std::string(NO_HOME));
    std::string_view rest = text.substr(1);
    while (rest.starts_with('/')) rest.remove_prefix(1);  // "~//etc" stays under the home folder
    return rest.empty() ? home : home / rest;
  }
  fs::path path(text);
  if (path.is_relative()) {
    throw FolderRefused("Give the folder's whole path, beginning with \"/\" or \"~/\": " +
                        json_text::write(Json(std::string(text)), {.ascii = false}) + " is not one.");
  }
  return path;
}

bool credentials_allowed(const std::optional<std::string>& asked, std::string_view client_address) {
  return asked && *asked == "1" && serving::is_loopback(client_address);
}

Json folder_listing(const std::optional<std::string>& asked, const fs::path& home) {
  const fs::path shown = resolved_folder(asked, home);
  const fs::path parent = shown.parent_path();
  return Json{{"path", shown.string()},
              {"parent", parent == shown ? std::string() : parent.string()},
              {"folders", subfolders(shown)},
              {"writable", ::access(shown.c_str(), W_OK) == 0},
              {"places", places(home)}};
}

void register_routes(routes::Table& table, const Context& context) {
  table.get("/api/backup", [&context](Handler& h) { download(h, context); });
  table.post("/api/backup/save", [&context](Handler& h) { save(h, context); });
  table.post(
      "/api/restore", [&context](Handler& h) { restore(h, context); }, context.upload_cap);
  table.get("/api/folders", [&context](Handler& h) {
    try {
      h.send_json(200, folder_listing(h.query("path"), context.home));
    } catch (const FolderRefused& refused) {
      h.send_json(400, {{"ok", false}, {"error", refused.what()}});
    }
  });
}

}  // namespace corvale::backup_routes
