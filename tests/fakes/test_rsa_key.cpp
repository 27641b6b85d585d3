/*
 * Generates an RSA key pair once per object, keeps its public half as PEM text and decrypts
 * ciphertext made with that half. Both public decrypt methods go through decrypt(), which differs
 * between them only in the padding it sets. Bad Base64 and failed OpenSSL steps there give an
 * absent result, while failures in making or exporting the key throw.
 */
#include "tests/fakes/test_rsa_key.h"

#include <stdexcept>

#include <openssl/bio.h>
#include <openssl/encoder.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include "app/base/base64.h"
#include "app/base/openssl_text.h"

namespace corvale::testing {

TestRsaKey::TestRsaKey(int bits) : key_(EVP_RSA_gen(static_cast<unsigned>(bits)), EVP_PKEY_free) {
  if (!key_) throw std::runtime_error("test RSA key generation failed");
  std::unique_ptr<BIO, decltype(&BIO_free)> out(BIO_new(BIO_s_mem()), BIO_free);
  if (PEM_write_bio_PUBKEY(out.get(), key_.get()) != 1) throw std::runtime_error("test RSA key: PEM writing failed");
  public_pem_ = openssl_text::bio_text(out.get());
}

TestRsaKey::~TestRsaKey() = default;

const TestRsaKey& TestRsaKey::shared() {
  static const TestRsaKey key;
  return key;
}

std::string TestRsaKey::public_pem_pkcs1() const {
  // For an RSA public key, "type-specific" selects the PKCS#1 structure rather than
  // SubjectPublicKeyInfo.
  std::unique_ptr<OSSL_ENCODER_CTX, decltype(&OSSL_ENCODER_CTX_free)> encoder(
      OSSL_ENCODER_CTX_new_for_pkey(key_.get(), EVP_PKEY_PUBLIC_KEY, "PEM", "type-specific", nullptr),
      OSSL_ENCODER_CTX_free);
  // With data null the encoder allocates the buffer itself, so it is copied into pem and released
  // with OPENSSL_free.
  unsigned char* data = nullptr;
  std::size_t size = 0;
  if (!encoder || OSSL_ENCODER_to_data(encoder.get(), &data, &size) != 1) {
    throw std::runtime_error("test RSA key: PKCS#1 writing failed");
  }
  std::string pem(reinterpret_cast<char*>(data), size);
  OPENSSL_free(data);
  return pem;
}

std::optional<std::string> TestRsaKey::decrypt_oaep_sha256(std::string_view base64_ciphertext) const {
  return decrypt(base64_ciphertext, true);
}

std::optional<std::string> TestRsaKey::decrypt_pkcs1_v15(std::string_view base64_ciphertext) const {
  return decrypt(base64_ciphertext, false);
}

std::optional<std::string> TestRsaKey::decrypt(std::string_view base64_ciphertext, bool oaep) const {
  auto cipher = base64::decode(base64_ciphertext);
  if (!cipher) return std::nullopt;
  std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> context(EVP_PKEY_CTX_new(key_.get(), nullptr),
                                                                      EVP_PKEY_CTX_free);
  if (!context || EVP_PKEY_decrypt_init(context.get()) != 1) return std::nullopt;
  // OAEP needs both its own hash and the MGF1 hash to match the sender's, so both are set
  // explicitly.
  bool padded = oaep ? EVP_PKEY_CTX_set_rsa_padding(context.get(), RSA_PKCS1_OAEP_PADDING) == 1 &&
                           EVP_PKEY_CTX_set_rsa_oaep_md(context.get(), EVP_sha256()) == 1 &&
                           EVP_PKEY_CTX_set_rsa_mgf1_md(context.get(), EVP_sha256()) == 1
                     : EVP_PKEY_CTX_set_rsa_padding(context.get(), RSA_PKCS1_PADDING) == 1;
  if (!padded) return std::nullopt;
  const auto* input = reinterpret_cast<const unsigned char*>(cipher->data());
  std::size_t size = 0;
  // Without an output buffer this call only reports the largest possible size, 256 bytes for a
  // 2048-bit key. The second call stores the true length in size, and plain is cut down to it.
  if (EVP_PKEY_decrypt(context.get(), nullptr, &size, input, cipher->size()) != 1) return std::nullopt;
  std::string plain(size, '\0');
  if (EVP_PKEY_decrypt(context.get(), reinterpret_cast<unsigned char*>(plain.data()), &size, input, cipher->size()) !=
      1) {
    return std::nullopt;
  }
  plain.resize(size);
  return plain;
}

}  // namespace corvale::testing
