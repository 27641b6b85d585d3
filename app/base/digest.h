// Digests over OpenSSL's EVP interface, given as lower-case hexadecimal: SHA-256, also fed piece
// by piece so a download can be hashed while it streams to disk, and SHA-1 for naming content.
// Throws Error only when OpenSSL cannot make a digest (out of memory). A Sha256 belongs to one
// thread; the free functions are safe from any thread.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace corvale::digest {

class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  void update(std::string_view bytes);
  // The digest of everything fed so far; the object is spent afterwards.
  std::string hex();

 private:
  struct Context;
  std::unique_ptr<Context> context_;
};

std::string sha256_hex(std::string_view bytes);

// A name for content (a stored route, a cache file, a page's build token), where a collision
// costs a rebuild and no one gains by forging one; checks of what arrives use SHA-256.
std::string sha1_hex(std::string_view bytes);

// The SHA-256 of a file's bytes, read in blocks of 1 MiB; absent when the file cannot be read.
std::optional<std::string> file_sha256_hex(const std::string& path);

// Bytes as lower-case hexadecimal digit pairs.
std::string to_hex(std::string_view bytes);

// Hexadecimal digit pairs (either case) as bytes; absent for an odd count or any other character.
std::optional<std::string> from_hex(std::string_view hex);

}  // namespace corvale::digest
