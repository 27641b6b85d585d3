// RSA encryption under a service's public key, given as PEM text (SubjectPublicKeyInfo or
// PKCS#1), for the outside services that take a password encrypted that way. Each caller
// names the padding its service decrypts with: OAEP (SHA-256 for OAEP and MGF1, no label,
// randomised) or PKCS#1 v1.5 (also randomised). The result is the raw ciphertext. Pure
// functions, safe from any thread. Failures raise RsaError.
#pragma once

#include <string>
#include <string_view>

#include "app/base/errors.h"

namespace corvale::rsa {

enum class Padding { oaep_sha256, pkcs1_v15 };

class RsaError : public Error {
 public:
  enum class Cause { bad_key, encryption };
  RsaError(Cause cause, const std::string& text) : Error(text), cause_(cause) {}
  std::string_view kind() const noexcept override { return "rsa_error"; }
  Cause cause() const noexcept { return cause_; }

 private:
  Cause cause_;
};

// what() is the cause alone (the key is no RSA public key; the text does not fit the key),
// for the caller to word in its own service's terms.
std::string encrypt(std::string_view public_key_pem, std::string_view plain, Padding padding);

}  // namespace corvale::rsa
