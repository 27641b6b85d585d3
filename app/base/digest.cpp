/*
 * Computes digests through OpenSSL and converts between bytes and hexadecimal text. The SHA-256
 * helpers for memory and files share the incremental object: construct, update any number of
 * times, then take the hex once. SHA-1 uses OpenSSL's one-shot call instead, and both end in the
 * same hex writer.
 */
#include "app/base/digest.h"

#include <openssl/evp.h>

#include <array>
#include <fstream>

#include "app/base/errors.h"

namespace corvale::digest {

struct Sha256::Context {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  ~Context() { EVP_MD_CTX_free(ctx); }
};

Sha256::Sha256() : context_(std::make_unique<Context>()) {
  // If this throws, `context_` is already a constructed member, so its destructor still frees the
  // OpenSSL context.
  if (context_->ctx == nullptr || EVP_DigestInit_ex(context_->ctx, EVP_sha256(), nullptr) != 1) {
    throw Error("OpenSSL could not start a SHA-256");
  }
}

// Defined here because unique_ptr needs the complete Context to delete it, and the header only
// declares that type.
Sha256::~Sha256() = default;

void Sha256::update(std::string_view bytes) { EVP_DigestUpdate(context_->ctx, bytes.data(), bytes.size()); }

std::string Sha256::hex() {
  std::array<unsigned char, EVP_MAX_MD_SIZE> out{};
  unsigned int size = 0;
  EVP_DigestFinal_ex(context_->ctx, out.data(), &size);
  return to_hex(std::string_view(reinterpret_cast<const char*>(out.data()), size));
}

std::string sha256_hex(std::string_view bytes) {
  Sha256 hash;
  hash.update(bytes);
  return hash.hex();
}

std::string sha1_hex(std::string_view bytes) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> out{};
  unsigned int size = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), out.data(), &size, EVP_sha1(), nullptr) != 1) {
    throw Error("SHA-1 is not available from the crypto library");
  }
  return to_hex(std::string_view(reinterpret_cast<const char*>(out.data()), size));
}

std::optional<std::string> file_sha256_hex(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return std::nullopt;
  Sha256 hash;
  std::string block(1 << 20, '\0');
  // The last read usually comes up short and sets the fail state, yet gcount() still gives the
  // bytes it got, so they are hashed before the loop ends.
  while (file) {
    file.read(block.data(), static_cast<std::streamsize>(block.size()));
    hash.update(std::string_view(block.data(), static_cast<std::size_t>(file.gcount())));
  }
  // Reaching the end sets eof and fail but not bad, so this singles out a real read error.
  if (file.bad()) return std::nullopt;
  return hash.hex();
}

std::string to_hex(std::string_view bytes) {
  static constexpr char DIGITS[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  // Unsigned, so that a byte such as 0xAF shifts to index 10 and masks to 15, giving "af", rather
  // than to a negative index.
  for (unsigned char c : bytes) {
    out += DIGITS[c >> 4];
    out += DIGITS[c & 0xF];
  }
  return out;
}

namespace {

int digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

// "4f" becomes 4 * 16 + 15 = 79, one byte. Empty input is valid and gives an empty string, not an
// absent one.
std::optional<std::string> from_hex(std::string_view hex) {
  if (hex.size() % 2 != 0) return std::nullopt;
  std::string out;
  out.reserve(hex.size() / 2);
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    int high = digit_value(hex[i]);
    int low = digit_value(hex[i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    out += static_cast<char>(high * 16 + low);
  }
  return out;
}

}  // namespace corvale::digest
