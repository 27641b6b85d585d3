/*
 * Makes an Ed25519 key pair and gives out its public half and its signatures as hexadecimal text,
 * throwing std::runtime_error when OpenSSL fails.
 */
#include "tests/fakes/test_signing_key.h"

#include <openssl/evp.h>

#include <stdexcept>

#include "app/base/digest.h"

namespace corvale::testing {

TestSigningKey::TestSigningKey() {
  EVP_PKEY_CTX* context = EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr);
  if (context == nullptr || EVP_PKEY_keygen_init(context) != 1 || EVP_PKEY_keygen(context, &key_) != 1) {
    // EVP_PKEY_CTX_free accepts null, so this path also serves a context that was never made.
    EVP_PKEY_CTX_free(context);
    throw std::runtime_error("cannot make an Ed25519 test key");
  }
  EVP_PKEY_CTX_free(context);
}

TestSigningKey::~TestSigningKey() { EVP_PKEY_free(key_); }

std::string TestSigningKey::public_hex() const {
  unsigned char raw[32];
  std::size_t size = sizeof raw;
  if (EVP_PKEY_get_raw_public_key(key_, raw, &size) != 1) throw std::runtime_error("cannot read the test key");
  return digest::to_hex(std::string_view(reinterpret_cast<const char*>(raw), size));
}

std::string TestSigningKey::sign_hex(std::string_view bytes) const {
  EVP_MD_CTX* context = EVP_MD_CTX_new();
  unsigned char signature[64];
  std::size_t size = sizeof signature;
  // No digest is named because Ed25519 does its own hashing, and the whole message goes in with
  // one call, since OpenSSL offers no piecewise update for it.
  bool ok = context != nullptr && EVP_DigestSignInit(context, nullptr, nullptr, nullptr, key_) == 1 &&
            EVP_DigestSign(context, signature, &size, reinterpret_cast<const unsigned char*>(bytes.data()),
                           bytes.size()) == 1;
  EVP_MD_CTX_free(context);
  if (!ok) throw std::runtime_error("cannot sign with the test key");
  return digest::to_hex(std::string_view(reinterpret_cast<const char*>(signature), size));
}

}  // namespace corvale::testing
