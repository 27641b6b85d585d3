/*
 * Encrypts one short text in a single RSA operation through OpenSSL's EVP interface. encrypt()
 * loads the key, prepares a context with set_padding(), asks for the output size and then
 * encrypts. Smart pointers own every OpenSSL object, so the throwing paths free them as well.
 */
#include "app/base/rsa.h"

#include <memory>

#include <openssl/decoder.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>

#include "app/base/openssl_text.h"

namespace corvale::rsa {
namespace {

using Key = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using Context = std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)>;
using Decoder = std::unique_ptr<OSSL_DECODER_CTX, decltype(&OSSL_DECODER_CTX_free)>;

Key load_public_key(std::string_view pem) {
  EVP_PKEY* raw = nullptr;
  // Without a structure the decoder takes both SubjectPublicKeyInfo and PKCS#1 forms.
  Decoder decoder(OSSL_DECODER_CTX_new_for_pkey(&raw, "PEM", nullptr, "RSA", EVP_PKEY_PUBLIC_KEY, nullptr, nullptr),
                  OSSL_DECODER_CTX_free);
  if (!decoder) throw RsaError(RsaError::Cause::bad_key, openssl_text::last_error("no RSA decoder"));
  const auto* data = reinterpret_cast<const unsigned char*>(pem.data());
  std::size_t size = pem.size();
  // The decoder moves `data` and `size` forward as it reads, hence the local copies. On success it
  // stores a new key in `raw`, which the returned Key then owns.
  if (pem.empty() || OSSL_DECODER_from_data(decoder.get(), &data, &size) != 1 || raw == nullptr) {
    throw RsaError(RsaError::Cause::bad_key, openssl_text::last_error("no RSA public key in the PEM text"));
  }
  return Key(raw, EVP_PKEY_free);
}

bool set_padding(EVP_PKEY_CTX* context, Padding padding) {
  if (padding == Padding::pkcs1_v15) return EVP_PKEY_CTX_set_rsa_padding(context, RSA_PKCS1_PADDING) == 1;
  // Both digests are set explicitly because OpenSSL's OAEP default is SHA-1, and the decrypting
  // side must use the same pair.
  return EVP_PKEY_CTX_set_rsa_padding(context, RSA_PKCS1_OAEP_PADDING) == 1 &&
         EVP_PKEY_CTX_set_rsa_oaep_md(context, EVP_sha256()) == 1 &&
         EVP_PKEY_CTX_set_rsa_mgf1_md(context, EVP_sha256()) == 1;
}

}  // namespace

std::string encrypt(std::string_view public_key_pem, std::string_view plain, Padding padding) {
  // Drops errors left by earlier OpenSSL calls on this thread, so last_error() reports on this
  // call.
  ERR_clear_error();
  Key key = load_public_key(public_key_pem);
  Context context(EVP_PKEY_CTX_new_from_pkey(nullptr, key.get(), nullptr), EVP_PKEY_CTX_free);
  // The order matters: padding can be set only on a context already initialised for encryption.
  if (!context || EVP_PKEY_encrypt_init(context.get()) != 1 || !set_padding(context.get(), padding)) {
    throw RsaError(RsaError::Cause::encryption, openssl_text::last_error("padding set-up"));
  }
  const auto* input = reinterpret_cast<const unsigned char*>(plain.data());
  std::size_t size = 0;
  // With a null output OpenSSL only reports the room needed, which is the key's modulus length:
  // 256 bytes for a 2048-bit key.
  if (EVP_PKEY_encrypt(context.get(), nullptr, &size, input, plain.size()) != 1) {
    throw RsaError(RsaError::Cause::encryption, openssl_text::last_error("size query"));
  }
  std::string cipher(size, '\0');
  // The text must leave room for the padding: a 2048-bit key takes at most 190 bytes with OAEP and
  // SHA-256, or 245 with PKCS#1 v1.5.
  if (EVP_PKEY_encrypt(context.get(), reinterpret_cast<unsigned char*>(cipher.data()), &size, input, plain.size()) !=
      1) {
    throw RsaError(RsaError::Cause::encryption, openssl_text::last_error("the text is too long for the key"));
  }
  cipher.resize(size);
  return cipher;
}

}  // namespace corvale::rsa
