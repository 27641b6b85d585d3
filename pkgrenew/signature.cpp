/*
 * Decodes the signature and the key from hexadecimal, then lets OpenSSL check the payload in one
 * call. Returning normally is the only sign of success, so callers must not catch the refusal and
 * carry on.
 */
#include "pkgrenew/signature.h"

#include <openssl/evp.h>

#include <memory>
#include <string>

#include "app/base/digest.h"
#include "app/base/unicode.h"
#include "pkgrenew/errors.h"

namespace pkgrenew {
namespace {

using Key = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using Context = std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)>;

}  // namespace

void verify_signature(std::string_view payload, std::optional<std::string_view> signature_hex,
                      std::string_view public_key_hex) {
  // An absent signature is handled like an empty one.
  std::optional<std::string> signature = corvale::digest::from_hex(corvale::unicode::trim(signature_hex.value_or("")));
  if (!signature) throw UpdateRefused("the published signature is not readable");
  if (signature->empty()) throw UpdateRefused("this release publishes no signature, so it cannot be verified");
  std::optional<std::string> raw_key = corvale::digest::from_hex(public_key_hex);
  // A build with a broken key verifies nothing rather than failing in some other way.
  if (!raw_key || raw_key->size() != 32) throw UpdateRefused("the downloaded package is not signed by Corvale HQ");
  Key key(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr,
                                      reinterpret_cast<const unsigned char*>(raw_key->data()), raw_key->size()),
          EVP_PKEY_free);
  Context context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  // The chain stops at the first failure, so a null key or context is never used. No digest is
  // named because Ed25519 does its own hashing. Comparing with 1 matters, since OpenSSL can report
  // errors as negative values, which would count as true.
  bool valid =
      key && context && EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, key.get()) == 1 &&
      EVP_DigestVerify(context.get(), reinterpret_cast<const unsigned char*>(signature->data()), signature->size(),
                       reinterpret_cast<const unsigned char*>(payload.data()), payload.size()) == 1;
  if (!valid) throw UpdateRefused("the downloaded package is not signed by Corvale HQ");
}

}  // namespace pkgrenew
