// An Ed25519 signing key made fresh for one test, standing in for the vendor's package-signing
// key: its public half goes where the program's built-in key would be, and the fake release
// service signs packages with it. Safe from any thread once made.
#pragma once

#include <memory>
#include <string>
#include <string_view>

struct evp_pkey_st;

namespace corvale::testing {

class TestSigningKey {
 public:
  TestSigningKey();
  ~TestSigningKey();
  TestSigningKey(const TestSigningKey&) = delete;
  TestSigningKey& operator=(const TestSigningKey&) = delete;

  // The 32 raw bytes of the public key as 64 lower-case hexadecimal digits.
  std::string public_hex() const;
  // The signature of `bytes` as 128 lower-case hexadecimal digits.
  std::string sign_hex(std::string_view bytes) const;

 private:
  evp_pkey_st* key_ = nullptr;
};

}  // namespace corvale::testing
