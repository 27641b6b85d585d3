// Whether a package is the vendor's: an Ed25519 signature (RFC 8032, the plain form over the
// whole message) of exactly the bytes downloaded, checked against a public key built into the
// program. Pure apart from OpenSSL; safe from any thread.
#pragma once

#include <optional>
#include <string_view>

namespace pkgrenew {

// Returns when `signature_hex` (surrounding white space allowed) verifies `payload` under the
// 32-byte key written as 64 hexadecimal digits; throws UpdateRefused naming why otherwise.
void verify_signature(std::string_view payload, std::optional<std::string_view> signature_hex,
                      std::string_view public_key_hex);

}  // namespace pkgrenew
