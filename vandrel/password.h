// The login password as the maker's data API takes it: RSA-OAEP with SHA-256 as both the
// OAEP and the MGF1 hash and no label, under the cloud's public key, as standard Base64.
// OAEP is randomised, so two encryptions of one password differ. Safe from any thread.
#pragma once

#include <string>
#include <string_view>

namespace vandrel {

// Throws YarboSDKError "Invalid RSA public key: {cause}" when `public_key_pem` is not an
// RSA public key (SubjectPublicKeyInfo or PKCS#1 PEM), and "Password encryption failed:
// {cause}" when the password does not fit the key.
std::string encrypt_password(std::string_view public_key_pem, std::string_view password);

}  // namespace vandrel
