// The service's per-box trusted certificate and address report (services::Certificates) over
// box_cert, reaching the vendor's issuer and address endpoints with the bearer token of the
// settings. Safe from any thread.
#pragma once

#include <functional>
#include <string>

#include "app/host/phonehome.h"
#include "app/web/services.h"

namespace corvale::box_certificates {

struct Options {
  std::string cert_url;                // the issuer
  std::string ip_url;                  // the address endpoint
  std::function<std::string()> token;  // read at every call, so a saved token takes effect
  phonehome::Reach reach = {};
};

class BoxCertificates final : public services::Certificates {
 public:
  explicit BoxCertificates(Options options);

  std::string box_fqdn(std::string_view install_id) override;
  bool has_trusted_cert(const std::filesystem::path& tls_dir) override;
  bool needs_refresh(const std::filesystem::path& tls_dir, std::string_view install_id) override;
  bool fetch(const std::filesystem::path& tls_dir, std::string_view install_id) override;
  bool report_ip(std::string_view install_id, std::string_view ip) override;
  std::optional<Json> status(const std::filesystem::path& tls_dir, std::string_view install_id) override;
  // False while either endpoint is still a placeholder address.
  bool available() override;

 private:
  Options options_;
};

}  // namespace corvale::box_certificates
