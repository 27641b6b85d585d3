/*
 * Writing and reading are separate paths over a libzip handle. Writer only queues members: each
 * add attaches a source and its options to the open handle, and close() does the compressing and
 * writing, so queued buffers and files must last until then. Reader takes the whole directory into
 * members_ when it opens, so find() and the kind checks need no further reads, and stream()
 * unpacks one member piece by piece. Failures pass through fail(), which puts the archive path in
 * front of libzip's own text.
 */
#include "app/backup/zip_archive.h"

#include <sys/stat.h>
#include <zip.h>

#include <utility>

namespace corvale::zip_archive {
namespace {

// When zip_open fails there is no handle to ask for a message, only a code, so the text comes from
// a temporary error object. It is copied into a string because zip_error_fini frees it.
std::string open_error(int code) {
  zip_error_t error;
  zip_error_init_with_code(&error, code);
  std::string text = zip_error_strerror(&error);
  zip_error_fini(&error);
  return text;
}

[[noreturn]] void fail(const std::filesystem::path& path, std::string_view what, const std::string& why) {
  throw ZipError(path.string() + ": " + std::string(what) + ": " + why);
}

}  // namespace

Writer::Writer(const std::filesystem::path& path) : path_(path) {
  int code = 0;
  archive_ = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code);
  if (archive_ == nullptr) fail(path, "cannot create the archive", open_error(code));
}

Writer::~Writer() {
  if (archive_ != nullptr) zip_discard(archive_);
}

// Unix tools keep a file's mode in the upper 16 bits of the external attributes, hence the shift:
// 0100644 is 0x81A4 and is stored as 0x81A40000. The Reader constructor undoes this with >> 16.
void Writer::set_member_options(std::int64_t index, const std::string& name, std::uint32_t unix_mode) {
  auto at = static_cast<zip_uint64_t>(index);
  if (zip_set_file_compression(archive_, at, ZIP_CM_DEFLATE, DEFLATE_LEVEL) != 0 ||
      zip_file_set_external_attributes(archive_, at, 0, ZIP_OPSYS_UNIX, unix_mode << 16) != 0) {
    fail(path_, name, zip_strerror(archive_));
  }
}

void Writer::add_bytes(const std::string& name, std::string bytes, std::uint32_t unix_mode) {
  // The source is given a pointer into the stored string, not the parameter, which is gone when
  // this call returns. The last argument of zip_source_buffer is 0, so libzip does not free the
  // memory; kept_bytes_ owns it.
  kept_bytes_.push_back(std::move(bytes));
  const std::string& kept = kept_bytes_.back();
  zip_source_t* source = zip_source_buffer(archive_, kept.data(), kept.size(), 0);
  if (source == nullptr) fail(path_, name, zip_strerror(archive_));
  zip_int64_t index = zip_file_add(archive_, name.c_str(), source, ZIP_FL_ENC_UTF_8);
  if (index < 0) {
    // A successful zip_file_add takes over the source. Only when it fails is the source still ours
    // to free; freeing it after success would release it twice.
    zip_source_free(source);
    fail(path_, name, zip_strerror(archive_));
  }
  set_member_options(index, name, unix_mode);
}

void Writer::add_file(const std::string& name, const std::filesystem::path& file) {
  zip_source_t* source = zip_source_file(archive_, file.c_str(), 0, 0);
  if (source == nullptr) fail(path_, name, zip_strerror(archive_));
  zip_int64_t index = zip_file_add(archive_, name.c_str(), source, ZIP_FL_ENC_UTF_8);
  if (index < 0) {
    zip_source_free(source);
    fail(path_, name, zip_strerror(archive_));
  }
  set_member_options(index, name, 0100644);
}

void Writer::close() {
  // A second close() does nothing. Adding members is only possible before the first one, because
  // archive_ is null afterwards.
  if (archive_ == nullptr) return;
  if (zip_close(archive_) != 0) {
    // A failed zip_close leaves the handle open. The message is copied before zip_discard frees
    // it, and archive_ is cleared before the throw so that the destructor does not discard it
    // again.
    std::string why = zip_strerror(archive_);
    zip_discard(archive_);
    archive_ = nullptr;
    fail(path_, "cannot write the archive", why);
  }
  archive_ = nullptr;
  // The buffers can go only now, since zip_close has just read them.
  kept_bytes_.clear();
}

Reader::Reader(const std::filesystem::path& path) : path_(path) {
  int code = 0;
  archive_ = zip_open(path.c_str(), ZIP_RDONLY, &code);
  if (archive_ == nullptr) fail(path, "cannot open the archive", open_error(code));
  zip_int64_t count = zip_get_num_entries(archive_, 0);
  // One Member is pushed for each entry, in order, so a position in members_ is also libzip's
  // index. stream() relies on this.
  for (zip_int64_t i = 0; i < count; ++i) {
    auto index = static_cast<zip_uint64_t>(i);
    zip_stat_t stat;
    if (zip_stat_index(archive_, index, 0, &stat) != 0) fail(path, "cannot list the archive", zip_strerror(archive_));
    Member member{stat.name == nullptr ? "" : stat.name, stat.size, stat.comp_size, MemberKind::file};
    zip_uint8_t system = 0;
    zip_uint32_t attributes = 0;
    // Mode bits are believed only if the entry says it was made on Unix. A mode without type bits
    // leaves the member a plain file; 0120777 makes it a link.
    if (zip_file_get_external_attributes(archive_, index, 0, &system, &attributes) == 0 && system == ZIP_OPSYS_UNIX) {
      mode_t mode = attributes >> 16;
      if (S_ISDIR(mode)) {
        member.kind = MemberKind::folder;
      } else if (S_ISLNK(mode)) {
        member.kind = MemberKind::link;
      } else if ((mode & S_IFMT) != 0 && !S_ISREG(mode)) {
        member.kind = MemberKind::special;
      }
    }
    // This comes last so that a trailing "/" outweighs the mode bits: "logs/" is a folder even if
    // its mode says link.
    if (member.name.ends_with('/')) member.kind = MemberKind::folder;
    members_.push_back(std::move(member));
  }
}

Reader::~Reader() {
  if (archive_ != nullptr) zip_discard(archive_);
}

// With duplicate names the first in archive order is found.
std::optional<std::size_t> Reader::find(std::string_view name) const {
  for (std::size_t i = 0; i < members_.size(); ++i) {
    if (members_[i].name == name) return i;
  }
  return std::nullopt;
}

std::uint64_t Reader::stream(std::size_t index, const std::function<void(std::string_view)>& sink, std::size_t chunk,
                             std::uint64_t max_bytes) const {
  // at() throws std::out_of_range for a bad index before libzip is asked.
  const std::string& name = members_.at(index).name;
  zip_file_t* file = zip_fopen_index(archive_, index, 0);
  if (file == nullptr) fail(path_, name, zip_strerror(archive_));
  std::string buffer(chunk, '\0');
  std::uint64_t total = 0;
  std::string failure;
  while (failure.empty()) {
    // A chunk of 0 would read nothing and end the loop at once, so it must be positive. Damage may
    // show only after earlier pieces have reached the sink, so a caller should not treat them as
    // good until stream() returns.
    zip_int64_t got = zip_fread(file, buffer.data(), buffer.size());
    if (got < 0) {
      failure = zip_file_strerror(file);
      break;
    }
    if (got == 0) break;
    total += static_cast<std::uint64_t>(got);
    // The cap is tested before the piece is handed over, so the sink never gets more than
    // max_bytes. With a cap of 100000 and full pieces of 65536, the first passes and the second
    // makes 131072 and throws; a member of exactly 100000 bytes passes.
    if (total > max_bytes) {
      zip_fclose(file);
      throw MemberTooLarge(path_.string() + ": " + name + ": the member is larger than " + std::to_string(max_bytes) +
                           " bytes");
    }
    try {
      sink(std::string_view(buffer.data(), static_cast<std::size_t>(got)));
    } catch (...) {
      zip_fclose(file);
      throw;
    }
  }
  // The error text was copied into failure above because closing the member frees it.
  zip_fclose(file);
  if (!failure.empty()) fail(path_, name, failure);
  return total;
}

std::string Reader::read(std::size_t index, std::uint64_t max_bytes) const {
  std::string out;
  stream(
      index, [&out](std::string_view piece) { out.append(piece); }, 65536, max_bytes);
  return out;
}

}  // namespace corvale::zip_archive
