// A certificate authority made on the spot for tests: its own key and certificate, and
// certificates it issues for loopback servers (and clients). Files are PEM, written into
// a folder the caller owns. Nothing here is a real or built-in key.
#pragma once

#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace corvale::testing {

struct IssuedCertificate {
  std::filesystem::path cert_file;
  std::filesystem::path key_file;
};

// How a signing request is signed: its end of validity, and names in place of the request's own.
struct CsrSigning {
  std::time_t not_after = 0;                          // epoch seconds; 0: 90 days from now
  std::optional<std::vector<std::string>> dns_names;  // absent: the request's DNS names
};

class TestCa {
 public:
  // Writes ca.crt and ca.key into `folder`.
  explicit TestCa(std::filesystem::path folder, std::string name = "Corvale Test CA");

  const std::filesystem::path& cert_file() const { return cert_file_; }

  // A certificate for `name`, valid for `dns_names` and `ip_addresses` (server use) or
  // for a client when `client` is true. Files are <name>.crt and <name>.key.
  IssuedCertificate issue(const std::string& name, const std::vector<std::string>& dns_names = {"localhost"},
                          const std::vector<std::string>& ip_addresses = {"127.0.0.1"}, bool client = false) const;

  // The PEM certificate for a PEM signing request: its subject and key, its DNS names (or the
  // given ones), server use. Throws std::runtime_error for a request that does not parse or
  // whose signature does not verify.
  std::string sign_csr(const std::string& csr_pem, const CsrSigning& signing = {}) const;
  // The CA certificate as PEM text.
  std::string cert_pem() const;

 private:
  std::filesystem::path folder_;
  std::string name_;
  std::filesystem::path cert_file_;
  std::filesystem::path key_file_;
};

}  // namespace corvale::testing
