/*
 * Chooses the CA bundle for outgoing TLS and hands it to the HTTP client and, where
 * sets_ssl_cert_file agrees, to the process environment. install works in that order, so the
 * client gets the bundle even when the variable is left alone. Without a bundle file neither is
 * changed.
 */
#include "app/host/certs.h"

#include <openssl/x509.h>
#include <unistd.h>

#include <cstdlib>
#include <system_error>

#include "app/base/http_client.h"
#include "app/base/log.h"

#ifndef CORVALE_CA_BUNDLE
#define CORVALE_CA_BUNDLE ""
#endif

namespace corvale::certs {

namespace {

namespace fs = std::filesystem;

const log::Logger& logger() { return log::named<"certs">(); }

Machine this_machine() {
  Machine machine;
  if (const char* value = std::getenv("SSL_CERT_FILE")) machine.ssl_cert_file = value;
  std::error_code error;
  machine.default_ca_file_exists = fs::exists(X509_get_default_cert_file(), error);
  return machine;
}

}  // namespace

fs::path shipped_bundle_path() {
  if (std::string_view(CORVALE_CA_BUNDLE).size() > 0) return CORVALE_CA_BUNDLE;
  std::error_code error;
  const fs::path executable = fs::read_symlink("/proc/self/exe", error);
  if (error) return {};
  // From /opt/x/bin/corvale this gives /opt/x/share/corvale/cacert.pem.
  return executable.parent_path().parent_path() / "share" / "corvale" / "cacert.pem";
}

bool sets_ssl_cert_file(const Machine& machine) {
  // A variable that is set but empty counts as unset.
  if (machine.ssl_cert_file && !machine.ssl_cert_file->empty()) return false;
  if (machine.platform == Platform::windows) return false;
  if (machine.platform == Platform::macos) return true;
  return !machine.default_ca_file_exists;
}

void install(const Options& options) {
  const fs::path bundle = options.bundle.value_or(shipped_bundle_path());
  std::error_code error;
  // Covers an unknown program path as well as a missing file.
  if (bundle.empty() || !fs::is_regular_file(bundle, error)) {
    logger()->debug("no CA bundle ships with this program; the machine's own certificates are used");
    return;
  }
  http_client::set_default_ca_file(bundle.string());
  // The machine is examined only when the options bring none, which lets a caller test the rules
  // for another platform.
  if (!sets_ssl_cert_file(options.machine.value_or(this_machine()))) return;
  if (options.set_variable) {
    options.set_variable("SSL_CERT_FILE", bundle.string());
  } else {
    ::setenv("SSL_CERT_FILE", bundle.c_str(), 1);
  }
  logger()->info("trusted roots for every connection: {}", bundle.string());
}

}  // namespace corvale::certs
