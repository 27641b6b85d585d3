/*
 * Checks the encryption of a login password under an RSA public key, by decrypting the result with
 * a test key and by looking at its text form. It covers both PEM forms of the key, the largest
 * password that fits, and the errors for a bad key or a password that is too long.
 */
#include "vandrel/password.h"

#include <set>
#include <string>

#include <gtest/gtest.h>

#include "tests/fakes/test_rsa_key.h"
#include "vandrel/exceptions.h"

namespace vandrel {
namespace {

using corvale::testing::TestRsaKey;

TEST(PasswordEncryption, OnlyThePrivateKeyReadsItAndEachEncryptionDiffers) {
  const TestRsaKey& key = TestRsaKey::shared();
  const std::string password = "pässwörd with ünïcode";
  std::string first = encrypt_password(key.public_pem(), password);
  std::string second = encrypt_password(key.public_pem(), password);
  // OAEP mixes in fresh random bytes, so equal passwords give different texts. A comparison with a
  // fixed expected text could never work.
  EXPECT_NE(first, second);
  EXPECT_EQ(key.decrypt_oaep_sha256(first), password);
  EXPECT_EQ(key.decrypt_oaep_sha256(second), password);
  TestRsaKey other(1024);
  // Decrypting with the wrong key gives no value instead of garbage, because the OAEP padding
  // check fails.
  EXPECT_EQ(other.decrypt_oaep_sha256(first), std::nullopt);
}

TEST(PasswordEncryption, IsStandardBase64OfOneKeySizedBlock) {
  std::string text = encrypt_password(TestRsaKey::shared().public_pem(), "secret");
  // 256 bytes of a 2048-bit key: 344 characters, the last two "=" fill.
  EXPECT_EQ(text.size(), 344u);
  EXPECT_TRUE(text.ends_with("==")) << text;
  EXPECT_EQ(text.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/="),
            std::string::npos);
}

TEST(PasswordEncryption, TakesTheKeyInEitherPemForm) {
  const TestRsaKey& key = TestRsaKey::shared();
  ASSERT_TRUE(key.public_pem_pkcs1().starts_with("-----BEGIN RSA PUBLIC KEY-----"));
  EXPECT_EQ(key.decrypt_oaep_sha256(encrypt_password(key.public_pem_pkcs1(), "secret")), "secret");
}

TEST(PasswordEncryption, ABadKeyOrAnOversizedPasswordIsAClearFailure) {
  // The last key has proper PEM markers around content that is no key, so finding the markers is
  // not enough to pass.
  for (const char* pem : {"", "not a key", "-----BEGIN PUBLIC KEY-----\nAAAA\n-----END PUBLIC KEY-----\n"}) {
    try {
      encrypt_password(pem, "secret");
      ADD_FAILURE() << "encrypted under " << pem;
    } catch (const YarboSDKError& e) {
      EXPECT_TRUE(std::string(e.what()).starts_with("Invalid RSA public key: ")) << e.what();
    }
  }
  TestRsaKey small(1024);  // OAEP with SHA-256 fits at most 62 bytes here
  // A 1024-bit key gives 128-byte blocks, and OAEP takes two 32-byte hashes and 2 more bytes: 128
  // - 64 - 2 = 62. One more character must fail.
  EXPECT_NO_THROW(encrypt_password(small.public_pem(), std::string(62, 'x')));
  try {
    encrypt_password(small.public_pem(), std::string(63, 'x'));
    FAIL();
  } catch (const YarboSDKError& e) {
    EXPECT_TRUE(std::string(e.what()).starts_with("Password encryption failed: ")) << e.what();
  }
}

}  // namespace
}  // namespace vandrel
