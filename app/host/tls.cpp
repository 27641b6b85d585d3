/*
 * Picks the certificate and key files for HTTPS, making a self-signed pair when none fits.
 * ensure_cert() prefers the trusted pair if it loads, then a stored self-signed pair whose stamp
 * equals the fingerprint() of the current names, and otherwise calls make_self_signed() and writes
 * key, certificate and stamp. OpenSSL objects are held in smart pointers, so the exceptions thrown
 * by fail() release them. The only state kept between calls is the files in the folder.
 */
#include "app/host/tls.h"

#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>

#include "app/base/ascii_text.h"
#include "app/base/atomic_file.h"
#include "app/base/log.h"
#include "app/base/openssl_text.h"
#include "app/settings/config_vendor.h"

namespace corvale::tls {

namespace {

namespace fs = std::filesystem;

// The free function is a template argument, so the deleter holds no data and each smart pointer
// stays as small as a raw one.
template <class T, void (*Free)(T*)>
struct Freer {
  void operator()(T* p) const { Free(p); }
};
using PkeyPtr = std::unique_ptr<EVP_PKEY, Freer<EVP_PKEY, EVP_PKEY_free>>;
using X509Ptr = std::unique_ptr<X509, Freer<X509, X509_free>>;
using BioPtr = std::unique_ptr<BIO, Freer<BIO, BIO_free_all>>;
using ExtPtr = std::unique_ptr<X509_EXTENSION, Freer<X509_EXTENSION, X509_EXTENSION_free>>;
using CtxPtr = std::unique_ptr<SSL_CTX, Freer<SSL_CTX, SSL_CTX_free>>;

// Call it straight after the OpenSSL call that failed, since the reason is taken from OpenSSL's
// last error.
[[noreturn]] void fail(std::string_view what) {
  throw TLSUnavailable(std::string(what) + ": " + openssl_text::last_error());
}

// Takes its own copy, so sorting leaves the caller's order alone; set_names() depends on that
// order.
std::string joined(std::vector<std::string> items) {
  std::sort(items.begin(), items.end());
  std::string out;
  for (std::size_t i = 0; i < items.size(); ++i) out += (i ? "|" : "") + items[i];
  return out;
}

bool is_ip_address(const std::string& text) {
  ASN1_OCTET_STRING* parsed = a2i_IPADDRESS(text.c_str());
  if (parsed == nullptr) return false;
  ASN1_OCTET_STRING_free(parsed);
  return true;
}

void add_extension(X509* cert, int nid, const std::string& value) {
  X509V3_CTX context;
  X509V3_set_ctx_nodb(&context);
  // The certificate is passed as both issuer and subject because it signs itself. X509_add_ext
  // stores a copy, so the smart pointer still frees this extension.
  X509V3_set_ctx(&context, cert, cert, nullptr, nullptr, 0);
  ExtPtr extension(X509V3_EXT_conf_nid(nullptr, &context, nid, value.c_str()));
  if (!extension || X509_add_ext(cert, extension.get(), -1) != 1) fail("the certificate extension could not be set");
}

void set_random_serial(X509* cert) {
  unsigned char bytes[16];
  if (RAND_bytes(bytes, sizeof bytes) != 1) fail("no random serial number");
  bytes[0] &= 0x7f;  // positive
  BIGNUM* number = BN_bin2bn(bytes, sizeof bytes, nullptr);
  // The number is written into the serial field the certificate already owns, so only the BIGNUM
  // needs freeing. BN_free accepts null, which lets one branch serve both failures.
  if (number == nullptr || BN_to_ASN1_INTEGER(number, X509_get_serialNumber(cert)) == nullptr) {
    BN_free(number);
    fail("no serial number");
  }
  BN_free(number);
}

void set_names(X509* cert, const Names& names) {
  X509_NAME* subject = X509_get_subject_name(cert);
  const std::string common = names.dns.size() > 1 ? names.dns[1] : "localhost";
  X509_NAME_add_entry_by_txt(subject, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(common.c_str()), -1,
                             -1, 0);
  X509_NAME_add_entry_by_txt(subject, "O", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>("Corvale"), -1, -1, 0);
  // The issuer is a copy of the subject, so this has to follow the entries added above.
  X509_set_issuer_name(cert, subject);
  std::string alternatives;
  for (const auto& dns : names.dns) alternatives += (alternatives.empty() ? "DNS:" : ",DNS:") + dns;
  for (const auto& ip : names.ips) {
    // One malformed address would make OpenSSL reject the whole list, so it is left out. The
    // leading comma relies on at least one DNS name coming first, which names_and_ips() ensures
    // with "localhost".
    if (is_ip_address(ip)) alternatives += ",IP:" + ip;
  }
  add_extension(cert, NID_subject_alt_name, alternatives);
  add_extension(cert, NID_basic_constraints, "critical,CA:FALSE");
}

// (certificate PEM, key PEM in PKCS#1 form).
std::pair<std::string, std::string> make_self_signed(const Names& names) {
  PkeyPtr key(EVP_RSA_gen(2048));
  if (!key) fail("no RSA key could be made");
  X509Ptr cert(X509_new());
  if (!cert) fail("no certificate");
  // Versions count from zero, so 2 means X.509 v3, the version that allows extensions.
  X509_set_version(cert.get(), 2);
  set_random_serial(cert.get());
  // Starting a day in the past lets a client whose clock runs somewhat behind accept the new
  // certificate.
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -86400L);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), static_cast<long>(VALID_DAYS) * 86400L);
  X509_set_pubkey(cert.get(), key.get());
  set_names(cert.get(), names);
  // Signing comes last because the signature covers every field set above. Success returns the
  // signature's length, hence the comparison with 0.
  if (X509_sign(cert.get(), key.get(), EVP_sha256()) == 0) fail("the certificate could not be signed");

  BioPtr cert_bio(BIO_new(BIO_s_mem()));
  BioPtr key_bio(BIO_new(BIO_s_mem()));
  if (PEM_write_bio_X509(cert_bio.get(), cert.get()) != 1 ||
      PEM_write_bio_PrivateKey_traditional(key_bio.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1) {
    fail("the certificate could not be written out");
  }
  return {openssl_text::bio_text(cert_bio.get()), openssl_text::bio_text(key_bio.get())};
}

std::optional<std::string> read_small(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return text.str();
}

}  // namespace

std::string host_name() {
  char name[HOST_NAME_MAX + 1] = {};
  // The last byte is kept out of the call and stays zero, so the name is terminated even if it
  // fills the buffer.
  if (gethostname(name, sizeof name - 1) != 0) return "";
  return name;
}

Names names_and_ips(const std::vector<std::string>& lan_ips, std::string_view host) {
  Names names;
  names.dns.push_back("localhost");
  if (!host.empty() && host != "localhost") {
    names.dns.emplace_back(host);
    // A host "box" also gets "box.local"; "box.lan" already has a dot and gets no extra name.
    if (host.find('.') == std::string_view::npos) names.dns.push_back(std::string(host) + ".local");
  }
  names.ips.push_back("127.0.0.1");
  for (const auto& ip : lan_ips) {
    if (!ip.empty() && std::find(names.ips.begin(), names.ips.end(), ip) == names.ips.end()) names.ips.push_back(ip);
  }
  return names;
}

std::string fingerprint(const Names& names) { return joined(names.dns) + "#" + joined(names.ips); }

bool pair_loads(const fs::path& cert, const fs::path& key) {
  CtxPtr context(SSL_CTX_new(TLS_server_method()));
  if (!context) return false;
  const bool loads = SSL_CTX_use_certificate_chain_file(context.get(), cert.c_str()) == 1 &&
                     SSL_CTX_use_PrivateKey_file(context.get(), key.c_str(), SSL_FILETYPE_PEM) == 1 &&
                     SSL_CTX_check_private_key(context.get()) == 1;
  // Failed loads leave entries in this thread's OpenSSL error queue, where a later TLS call could
  // mistake them for its own.
  ERR_clear_error();
  return loads;
}

std::pair<fs::path, fs::path> ensure_cert(const fs::path& cert_dir, const std::vector<std::string>& lan_ips) {
  std::error_code error;
  // The error is not examined here: if the folder is missing, the writes below fail and raise
  // TLSUnavailable.
  fs::create_directories(cert_dir, error);
  const fs::path trusted_chain = cert_dir / TRUSTED_CHAIN_FILE;
  const fs::path trusted_key = cert_dir / TRUSTED_KEY_FILE;
  if (fs::exists(trusted_chain) && fs::exists(trusted_key)) {
    if (pair_loads(trusted_chain, trusted_key)) return {trusted_chain, trusted_key};
    log::named<"tls">()->warn(
        "the trusted certificate on this box will not load; serving the self-signed one instead until it is reissued");
  }
  const Names names = names_and_ips(lan_ips, host_name());
  const std::string stamp = fingerprint(names);
  const fs::path cert = cert_dir / CERT_FILE;
  const fs::path key = cert_dir / KEY_FILE;
  const fs::path stamp_path = cert_dir / STAMP_FILE;
  if (fs::exists(cert) && fs::exists(key)) {
    const auto stored = read_small(stamp_path);
    if (stored && ascii_text::trim(*stored) == stamp) return {cert, key};
  }
  const auto [cert_pem, key_pem] = make_self_signed(names);
  try {
    atomic_file::write(key, key_pem, {.mode = 0600});
    atomic_file::write(cert, cert_pem, {.mode = 0644});
    // The stamp goes last: if names changed and the writes are interrupted, the old stamp still
    // differs and the next call makes the pair again.
    atomic_file::write(stamp_path, stamp, {.mode = 0644});
  } catch (const std::exception& e) {
    throw TLSUnavailable(std::string("the certificate could not be stored: ") + e.what());
  }
  log::named<"tls">()->info("made a self-signed certificate for {}", stamp);
  return {cert, key};
}

bool has_trusted_cert(const fs::path& cert_dir) {
  const fs::path chain = cert_dir / TRUSTED_CHAIN_FILE;
  const fs::path key = cert_dir / TRUSTED_KEY_FILE;
  std::error_code error;
  // The error_code overloads turn an unreadable folder into false instead of an exception.
  return fs::exists(chain, error) && fs::exists(key, error) && pair_loads(chain, key);
}

std::string box_fqdn(std::string_view box_hash) {
  return std::string(box_hash) + "." + std::string(config::BOX_DOMAIN);
}

}  // namespace corvale::tls
