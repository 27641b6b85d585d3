/*
 * Passes each certificate and address request on to box_cert or tls, adding the endpoints, token
 * and reach kept in options_, which the calls read and never change.
 */
#include "app/service/box_certificates.h"

#include "app/base/log.h"
#include "app/host/box_cert.h"
#include "app/host/tls.h"
#include "app/settings/config_vendor.h"

namespace corvale::box_certificates {

BoxCertificates::BoxCertificates(Options options) : options_(std::move(options)) {}

std::string BoxCertificates::box_fqdn(std::string_view install_id) { return box_cert::box_fqdn(install_id); }

bool BoxCertificates::has_trusted_cert(const std::filesystem::path& tls_dir) { return tls::has_trusted_cert(tls_dir); }

bool BoxCertificates::needs_refresh(const std::filesystem::path& tls_dir, std::string_view install_id) {
  return box_cert::needs_refresh(tls_dir, install_id);
}

// Without a token source an empty token is passed on rather than the call being refused.
// Exceptions are not caught here, unlike in status().
bool BoxCertificates::fetch(const std::filesystem::path& tls_dir, std::string_view install_id) {
  return box_cert::fetch(tls_dir, options_.cert_url, options_.token ? options_.token() : "", install_id,
                         options_.reach);
}

bool BoxCertificates::report_ip(std::string_view install_id, std::string_view ip) {
  return box_cert::report_ip(options_.ip_url, options_.token ? options_.token() : "", install_id, ip, options_.reach);
}

// A failed read is logged at debug level and becomes an empty result, so a caller cannot tell it
// from the error alone.
std::optional<Json> BoxCertificates::status(const std::filesystem::path& tls_dir, std::string_view install_id) {
  try {
    return box_cert::status(tls_dir, install_id);
  } catch (const std::exception& e) {
    log::named<"serve">()->debug("the box certificate's status could not be read: {}", e.what());
    return std::nullopt;
  }
}

// Both addresses must be real: a real cert_url with a placeholder ip_url still gives false.
bool BoxCertificates::available() {
  return !config::is_placeholder(options_.cert_url) && !config::is_placeholder(options_.ip_url);
}

}  // namespace corvale::box_certificates
