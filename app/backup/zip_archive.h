// Zip archives through libzip: a writer that builds a new archive member by member and
// commits it on close, and a reader that lists members with their kind and streams one out
// under a size cap. Each object owns its archive handle and is used by one thread at a time.
// Every failure throws ZipError naming the archive and, where there is one, the member.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/base/errors.h"

struct zip;

namespace corvale::zip_archive {

class ZipError : public Error {
 public:
  using Error::Error;
  std::string_view kind() const noexcept override { return "zip"; }
};

// A member that unpacks past the size its reader was allowed: its directory entry understates it.
class MemberTooLarge : public ZipError {
 public:
  using ZipError::ZipError;
};

// Deflate level of every member written.
inline constexpr int DEFLATE_LEVEL = 6;

class Writer {
 public:
  // Creates (or truncates) the archive at `path`; nothing is on disk until close().
  explicit Writer(const std::filesystem::path& path);
  ~Writer();  // discards an archive that was never closed
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;

  // `unix_mode` is stored as the member's external attributes (type and permission bits).
  void add_bytes(const std::string& name, std::string bytes, std::uint32_t unix_mode = 0100644);
  // The file's bytes are read at close(): it must stay in place until then.
  void add_file(const std::string& name, const std::filesystem::path& file);
  // Compresses everything and writes the archive.
  void close();

 private:
  void set_member_options(std::int64_t index, const std::string& name, std::uint32_t unix_mode);
  std::filesystem::path path_;
  ::zip* archive_ = nullptr;
  std::list<std::string> kept_bytes_;  // libzip reads added buffers at close; a list never moves them
};

// What a member is, as its directory entry says: a name ending in "/" or a folder's mode
// bits is a folder, and the Unix mode bits tell links and other special files.
enum class MemberKind { file, folder, link, special };

struct Member {
  std::string name;
  std::uint64_t size = 0;             // as the archive's directory declares it
  std::uint64_t compressed_size = 0;  // the stored bytes
  MemberKind kind = MemberKind::file;
};

class Reader {
 public:
  // ZipError when the file is missing, unreadable or not a zip.
  explicit Reader(const std::filesystem::path& path);
  ~Reader();
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;

  // Every member in archive order.
  const std::vector<Member>& members() const { return members_; }
  std::optional<std::size_t> find(std::string_view name) const;

  // Hands the member's bytes to `sink` `chunk` bytes at a time and answers how many there were;
  // the checksum is checked at the end. MemberTooLarge past `max_bytes`, ZipError on damaged data.
  std::uint64_t stream(std::size_t index, const std::function<void(std::string_view)>& sink, std::size_t chunk,
                       std::uint64_t max_bytes) const;
  // The whole member, at most `max_bytes`.
  std::string read(std::size_t index, std::uint64_t max_bytes) const;

 private:
  std::filesystem::path path_;
  ::zip* archive_ = nullptr;
  std::vector<Member> members_;
};

}  // namespace corvale::zip_archive
