// Zip archives as a crafted or damaged backup is made: members written as a backup writes
// them, then the directory's own bytes patched to lie about a member's size or name, which
// no zip writer does on purpose. For the backup and restore-route tests.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/backup/zip_archive.h"

namespace corvale::testing {

inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

inline void write_file(const std::filesystem::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary);
  out << bytes;
}

// An archive of the given members in this order, each deflated as a backup writes them,
// with the Unix mode of the named ones given (a link is 0120777).
inline std::filesystem::path zip_of(const std::filesystem::path& archive,
                                    const std::vector<std::pair<std::string, std::string>>& members,
                                    const std::vector<std::pair<std::string, std::uint32_t>>& modes = {}) {
  zip_archive::Writer writer(archive);
  for (const auto& [name, bytes] : members) {
    std::uint32_t mode = 0100644;
    for (const auto& [moded, given] : modes) {
      if (moded == name) mode = given;
    }
    writer.add_bytes(name, bytes, mode);
  }
  writer.close();
  return archive;
}

// Bytes that deflate barely shrinks, like a recording's compressed payloads or a sound.
inline std::string noise(std::size_t size) {
  std::string bytes(size, '\0');
  std::uint32_t state = 12345;
  for (char& c : bytes) {
    state = state * 1103515245u + 12345u;
    c = static_cast<char>(state >> 24);
  }
  return bytes;
}

namespace detail {

// Calls `patch(at)` for the local header and the directory entry of member `name`, with `at`
// where the header's name begins, and the offsets of the fields the caller patches.
template <typename Patch>
void each_header_of(std::string& bytes, std::string_view name, Patch patch) {
  struct Header {
    std::string_view signature;
    std::size_t size_at, name_length_at, name_at;
  };
  for (const Header header : {Header{std::string_view("PK\x03\x04", 4), 22, 26, 30},     // local file header
                              Header{std::string_view("PK\x01\x02", 4), 24, 28, 46}}) {  // directory entry
    int patched = 0;
    for (std::size_t at = bytes.find(header.signature); at != std::string::npos;
         at = bytes.find(header.signature, at + 1)) {
      const std::size_t length = static_cast<unsigned char>(bytes[at + header.name_length_at]) |
                                 static_cast<unsigned char>(bytes[at + header.name_length_at + 1]) << 8;
      if (length != name.size() || bytes.compare(at + header.name_at, length, name) != 0) continue;
      patch(at + header.size_at, at + header.name_at);
      ++patched;
    }
    ASSERT_EQ(patched, 1) << name;
  }
}

}  // namespace detail

// The archive with the size `name` declares (in its local header and in the directory) set
// to `declared`, as a crafted archive lies about it.
inline void declare_size(const std::filesystem::path& archive, std::string_view name, std::uint32_t declared) {
  std::string bytes = read_file(archive);
  detail::each_header_of(bytes, name, [&](std::size_t size_at, std::size_t) {
    for (int i = 0; i < 4; ++i) bytes[size_at + i] = static_cast<char>(declared >> (8 * i));
  });
  write_file(archive, bytes);
}

// The archive with member `name` renamed to `renamed` of the same length, in its local header
// and in the directory: how an archive comes to hold one name twice, which libzip refuses to
// write.
inline void rename_member(const std::filesystem::path& archive, std::string_view name, std::string_view renamed) {
  ASSERT_EQ(name.size(), renamed.size());
  std::string bytes = read_file(archive);
  detail::each_header_of(bytes, name,
                         [&](std::size_t, std::size_t name_at) { bytes.replace(name_at, renamed.size(), renamed); });
  write_file(archive, bytes);
}

}  // namespace corvale::testing
