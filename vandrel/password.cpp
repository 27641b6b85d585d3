/*
 * Encrypts the password and encodes the result in one expression, turning an RsaError from either
 * step into a YarboSDKError whose prefix separates a bad key from every other cause.
 */
#include "vandrel/password.h"

#include "app/base/base64.h"
#include "app/base/rsa.h"
#include "vandrel/exceptions.h"

namespace vandrel {

std::string encrypt_password(std::string_view public_key_pem, std::string_view password) {
  namespace rsa = corvale::rsa;
  try {
    return corvale::base64::encode(rsa::encrypt(public_key_pem, password, rsa::Padding::oaep_sha256));
  } catch (const rsa::RsaError& e) {
    bool bad_key = e.cause() == rsa::RsaError::Cause::bad_key;
    throw YarboSDKError((bad_key ? "Invalid RSA public key: " : "Password encryption failed: ") +
                        std::string(e.what()));
  }
}

}  // namespace vandrel
