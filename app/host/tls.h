// The HTTPS listener's certificate: the per-box trusted pair when one is present and loads,
// else a self-signed certificate made on this machine for this machine (localhost, the host
// name, name.local, 127.0.0.1 and the LAN addresses), made again when that set of names
// changes. Keys are RSA-2048, written 0600, never leave the folder. Functions touch only
// the certificate folder; safe from any thread as long as one caller makes a pair at a time.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/base/errors.h"

namespace corvale::tls {

inline constexpr std::string_view CERT_FILE = "corvale-cert.pem";
inline constexpr std::string_view KEY_FILE = "corvale-key.pem";
inline constexpr std::string_view STAMP_FILE = "corvale-cert.san";
inline constexpr std::string_view TRUSTED_CHAIN_FILE = "trusted-fullchain.pem";
inline constexpr std::string_view TRUSTED_KEY_FILE = "trusted-key.pem";
inline constexpr int VALID_DAYS = 3653;

// No certificate can be made or loaded here.
class TLSUnavailable : public Error {
 public:
  using Error::Error;
  std::string_view kind() const noexcept override { return "tls_unavailable"; }
};

struct Names {
  std::vector<std::string> dns;  // "localhost", then the host name and name.local
  std::vector<std::string> ips;  // "127.0.0.1", then the LAN addresses, first occurrences kept
};

// The names a self-signed certificate of this machine carries; `host_name` "" when unknown.
Names names_and_ips(const std::vector<std::string>& lan_ips, std::string_view host_name);
// The stamp that says which names a certificate was made for: sorted DNS names joined by
// "|", "#", sorted addresses joined by "|".
std::string fingerprint(const Names& names);

// (certificate path, key path) for the listener, making the folder and a new self-signed
// pair when needed. TLSUnavailable when no pair can be made.
std::pair<std::filesystem::path, std::filesystem::path> ensure_cert(const std::filesystem::path& cert_dir,
                                                                    const std::vector<std::string>& lan_ips);

// The two files load together the way the listener loads them.
bool pair_loads(const std::filesystem::path& cert, const std::filesystem::path& key);

// This machine's host name, or "" when it cannot be read.
std::string host_name();

// Both trusted files are in the folder and load together.
bool has_trusted_cert(const std::filesystem::path& cert_dir);

// The box's permanent secure name of a box hash: "<hash>.<BOX_DOMAIN>".
std::string box_fqdn(std::string_view box_hash);

}  // namespace corvale::tls
