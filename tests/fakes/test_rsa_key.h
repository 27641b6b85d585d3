// An RSA key pair made in the test, standing in for a service's own key: its public half as
// PEM for the client under test, and decryption of what the client sent (RSA-OAEP-SHA-256
// or PKCS#1 v1.5, each service its own). Nothing here is a
// real or built-in key. Safe from any thread.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

typedef struct evp_pkey_st EVP_PKEY;

namespace corvale::testing {

class TestRsaKey {
 public:
  explicit TestRsaKey(int bits = 2048);
  ~TestRsaKey();
  TestRsaKey(const TestRsaKey&) = delete;
  TestRsaKey& operator=(const TestRsaKey&) = delete;

  // One key for the whole test run: making a 2048-bit key takes a noticeable moment.
  static const TestRsaKey& shared();

  // SubjectPublicKeyInfo PEM ("-----BEGIN PUBLIC KEY-----").
  const std::string& public_pem() const { return public_pem_; }
  // The same key in the PKCS#1 form ("-----BEGIN RSA PUBLIC KEY-----").
  std::string public_pem_pkcs1() const;
  // The plain text of Base64 RSA-OAEP (SHA-256 for OAEP and MGF1, no label) ciphertext, or
  // absent when it does not decrypt under this key.
  std::optional<std::string> decrypt_oaep_sha256(std::string_view base64_ciphertext) const;
  // The same for Base64 RSA PKCS#1 v1.5 ciphertext.
  std::optional<std::string> decrypt_pkcs1_v15(std::string_view base64_ciphertext) const;

 private:
  std::optional<std::string> decrypt(std::string_view base64_ciphertext, bool oaep) const;

  std::unique_ptr<EVP_PKEY, void (*)(EVP_PKEY*)> key_;
  std::string public_pem_;
};

}  // namespace corvale::testing
