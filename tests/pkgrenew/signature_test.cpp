// The package signature: Ed25519 as RFC 8032 defines it, and the owner's sentence for each way a
// published signature can be wrong.
#include "pkgrenew/signature.h"

#include <gtest/gtest.h>

#include "app/base/digest.h"
#include "pkgrenew/errors.h"
#include "tests/fakes/test_signing_key.h"

namespace pkgrenew {
namespace {

// Gives "" for a signature that verifies, otherwise the sentence of the refusal. An absent
// signature is passed as nullopt, apart from an empty text.
std::string refusal(std::string_view payload, std::optional<std::string_view> signature, std::string_view key) {
  try {
    verify_signature(payload, signature, key);
    return "";
  } catch (const UpdateRefused& refused) {
    return refused.what();
  }
}

// Key and signature go in as hex digits, but the message is signed as raw bytes, so it is decoded
// first.
TEST(Signature, Rfc8032Vectors) {
  struct Vector {
    const char* key;
    const char* message;
    const char* signature;
  };
  const Vector vectors[] = {
      {"d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a", "",
       "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b46bd25bf5f0595bbe"
       "24655141438e7a100b"},
      {"3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c", "72",
       "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da085ac1e43e15996e458f3613d0f11d8c387b2eaeb4302a"
       "eeb00d291612bb0c00"},
      {"fc51cd8e6218a1a38da47ed00230f0580816ed13ba3303ac5deb911548908025", "af82",
       "6291d657deec24024827e69c3abe01a30ce548a284743a445e3680d7db5ac3ac18ff9b538d16f290ae67f760984dc6594a7c15e9716ed2"
       "8dc027beceea1ec40a"},
  };
  for (const Vector& v : vectors) {
    // Dereferenced unchecked, which relies on the table holding well-formed hex. The empty text
    // stands for the empty message, and "af82" becomes two bytes.
    const std::string message = *corvale::digest::from_hex(v.message);
    EXPECT_EQ(refusal(message, v.signature, v.key), "") << v.key;
    // One flipped bit of the message, and the same signature no longer holds.
    std::string changed = message + "x";
    // The signature is still readable, so the refusal must be the one for a failed check, not the
    // one for unreadable digits.
    EXPECT_EQ(refusal(changed, v.signature, v.key), "the downloaded package is not signed by Corvale HQ") << v.key;
  }
}

TEST(Signature, EachWrongSignatureHasItsSentence) {
  // Two separate keys: the stranger's signature is well formed and covers the same package, yet
  // must fail against the vendor's public key.
  corvale::testing::TestSigningKey vendor;
  corvale::testing::TestSigningKey stranger;
  const std::string package = "the package bytes";
  const std::string good = vendor.sign_hex(package);
  struct Case {
    std::optional<std::string> signature;
    std::string refusal;
  };
  // An Ed25519 signature is 64 bytes, or 128 hex digits. Dropping one digit leaves 127, which
  // cannot pair up into bytes, so it is unreadable. Keeping 126 gives 63 whole bytes, which decode
  // but cannot verify, so the sentence is the one for an unsigned package. Blanks around the
  // digits are ignored, and blanks alone count as no signature.
  const Case cases[] = {
      {good, ""},
      {"  " + good + "\n", ""},
      {good.substr(1), "the published signature is not readable"},
      {"zz" + good.substr(2), "the published signature is not readable"},
      {"", "this release publishes no signature, so it cannot be verified"},
      {" \n", "this release publishes no signature, so it cannot be verified"},
      {std::nullopt, "this release publishes no signature, so it cannot be verified"},
      {stranger.sign_hex(package), "the downloaded package is not signed by Corvale HQ"},
      {good.substr(0, 126), "the downloaded package is not signed by Corvale HQ"},
  };
  for (const Case& c : cases) {
    std::optional<std::string_view> signature;
    // The view points into the case's own string, which outlives the call.
    if (c.signature) signature = *c.signature;
    EXPECT_EQ(refusal(package, signature, vendor.public_hex()), c.refusal) << c.signature.value_or("(none)");
  }
}

TEST(Signature, UpperCaseDigitsVerify) {
  corvale::testing::TestSigningKey vendor;
  std::string signature = vendor.sign_hex("bytes");
  // The cast to unsigned char is needed because toupper is undefined for negative values other
  // than EOF.
  for (char& c : signature) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_EQ(refusal("bytes", signature, vendor.public_hex()), "");
}

}  // namespace
}  // namespace pkgrenew
