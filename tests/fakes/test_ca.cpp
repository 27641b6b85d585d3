/*
 * Makes a self-signed CA on P-256 keys and signs other certificates with it. The constructor
 * writes the CA's certificate and key to the folder; issue() and sign_csr() read both back on each
 * call, so the files must stay in place for as long as the object is used. issue() makes a new key
 * and writes files, while sign_csr() certifies the requester's own key and returns text. Failures
 * noticed by check() are thrown as std::runtime_error.
 */
#include "tests/fakes/test_ca.h"

#include <atomic>
#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include "app/base/openssl_text.h"

namespace corvale::testing {
namespace {

using Key = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using Cert = std::unique_ptr<X509, decltype(&X509_free)>;

void check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("test CA: ") + what + " failed");
}

Key new_key() {
  Key key(EVP_EC_gen("P-256"), EVP_PKEY_free);
  check(key != nullptr, "key generation");
  return key;
}

// The context names the issuer and the subject, because a value such as "hash" is computed from
// the subject's public key. That key must therefore be set in cert beforehand. X509_add_ext stores
// a copy, so the extension made here is freed.
void add_extension(X509* cert, X509* issuer, int nid, const std::string& value) {
  X509V3_CTX context;
  X509V3_set_ctx_nodb(&context);
  X509V3_set_ctx(&context, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value.c_str());
  check(extension != nullptr, "certificate extension");
  X509_add_ext(cert, extension, -1);
  X509_EXTENSION_free(extension);
}

Cert new_certificate(EVP_PKEY* key, const std::string& common_name, long serial) {
  Cert cert(X509_new(), X509_free);
  // Versions count from zero, so 2 means X.509 v3, the version that allows extensions.
  X509_set_version(cert.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial);
  // Starting an hour back tolerates a small clock difference between the two sides; the
  // certificate ends seven days from now.
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 7 * 24 * 3600);
  X509_set_pubkey(cert.get(), key);
  // This pointer belongs to the certificate, so the entry added below lands in it directly and
  // nothing is freed.
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(common_name.c_str()), -1,
                             -1, 0);
  return cert;
}

using File = std::unique_ptr<FILE, decltype(&std::fclose)>;

File open_file(const std::filesystem::path& path, const char* mode) {
  File file(std::fopen(path.c_str(), mode), std::fclose);
  check(file != nullptr, "opening a PEM file");
  return file;
}

// Writes the certificate when cert is given and otherwise the key, unencrypted, so callers pass
// null for the other one.
void write_pem(const std::filesystem::path& path, X509* cert, EVP_PKEY* key) {
  File file = open_file(path, "w");
  check(cert ? PEM_write_X509(file.get(), cert) == 1
             : PEM_write_PrivateKey(file.get(), key, nullptr, nullptr, 0, nullptr, nullptr) == 1,
        "PEM writing");
}

Key read_key(const std::filesystem::path& path) {
  // The temporary File lives until the end of this statement, so it is closed right after the
  // read.
  Key key(PEM_read_PrivateKey(open_file(path, "r").get(), nullptr, nullptr, nullptr), EVP_PKEY_free);
  check(key != nullptr, "reading the CA key");
  return key;
}

Cert read_cert(const std::filesystem::path& path) {
  Cert cert(PEM_read_X509(open_file(path, "r").get(), nullptr, nullptr, nullptr), X509_free);
  check(cert != nullptr, "reading the CA certificate");
  return cert;
}

}  // namespace

TestCa::TestCa(std::filesystem::path folder, std::string name)
    : folder_(std::move(folder)),
      name_(std::move(name)),
      cert_file_(folder_ / "ca.crt"),
      key_file_(folder_ / "ca.key") {
  Key key = new_key();
  Cert cert = new_certificate(key.get(), name_, 1);
  // Issuer and subject are the same name, and the CA's own key signs: this makes it a self-signed
  // root.
  X509_set_issuer_name(cert.get(), X509_get_subject_name(cert.get()));
  add_extension(cert.get(), cert.get(), NID_basic_constraints, "critical,CA:TRUE");
  add_extension(cert.get(), cert.get(), NID_key_usage, "critical,keyCertSign,cRLSign");
  add_extension(cert.get(), cert.get(), NID_subject_key_identifier, "hash");
  // The signature covers the names, dates and extensions, so it has to come after all of them.
  check(X509_sign(cert.get(), key.get(), EVP_sha256()) > 0, "signing the CA");
  write_pem(cert_file_, cert.get(), nullptr);
  write_pem(key_file_, nullptr, key.get());
}

IssuedCertificate TestCa::issue(const std::string& name, const std::vector<std::string>& dns_names,
                                const std::vector<std::string>& ip_addresses, bool client) const {
  // Shared by all TestCa objects and threads; the first certificate issued gets 101, while the CA
  // itself has 1.
  static std::atomic<long> serial{100};
  Key ca_key = read_key(key_file_);
  Cert ca_cert = read_cert(cert_file_);
  Key key = new_key();
  Cert cert = new_certificate(key.get(), name, ++serial);
  X509_set_issuer_name(cert.get(), X509_get_subject_name(ca_cert.get()));
  add_extension(cert.get(), ca_cert.get(), NID_basic_constraints, "critical,CA:FALSE");
  add_extension(cert.get(), ca_cert.get(), NID_ext_key_usage, client ? "clientAuth" : "serverAuth");
  std::string alt_names;
  // DNS names a and b give "DNS:a,DNS:b", and addresses are appended after them as "IP:" entries;
  // with both lists empty the extension is left out.
  for (const std::string& dns : dns_names) alt_names += (alt_names.empty() ? "DNS:" : ",DNS:") + dns;
  for (const std::string& ip : ip_addresses) alt_names += (alt_names.empty() ? "IP:" : ",IP:") + ip;
  if (!alt_names.empty()) add_extension(cert.get(), ca_cert.get(), NID_subject_alt_name, alt_names);
  check(X509_sign(cert.get(), ca_key.get(), EVP_sha256()) > 0, "signing a certificate");
  IssuedCertificate issued{folder_ / (name + ".crt"), folder_ / (name + ".key")};
  write_pem(issued.cert_file, cert.get(), nullptr);
  write_pem(issued.key_file, nullptr, key.get());
  return issued;
}

namespace {

using Request = std::unique_ptr<X509_REQ, decltype(&X509_REQ_free)>;
using Bio = std::unique_ptr<BIO, decltype(&BIO_free_all)>;

// Collects only the DNS entries of the subject alternative name; addresses and other kinds are
// skipped. A request without extensions gives an empty list.
std::vector<std::string> request_dns_names(X509_REQ* request) {
  std::vector<std::string> names;
  STACK_OF(X509_EXTENSION)* extensions = X509_REQ_get_extensions(request);
  if (extensions == nullptr) return names;
  for (int i = 0; i < sk_X509_EXTENSION_num(extensions); ++i) {
    X509_EXTENSION* extension = sk_X509_EXTENSION_value(extensions, i);
    if (OBJ_obj2nid(X509_EXTENSION_get_object(extension)) != NID_subject_alt_name) continue;
    auto* general = static_cast<GENERAL_NAMES*>(X509V3_EXT_d2i(extension));
    for (int j = 0; general != nullptr && j < sk_GENERAL_NAME_num(general); ++j) {
      const GENERAL_NAME* name = sk_GENERAL_NAME_value(general, j);
      if (name->type != GEN_DNS) continue;
      const ASN1_STRING* text = name->d.dNSName;
      names.emplace_back(reinterpret_cast<const char*>(ASN1_STRING_get0_data(text)),
                         static_cast<std::size_t>(ASN1_STRING_length(text)));
    }
    GENERAL_NAMES_free(general);
  }
  // X509_REQ_get_extensions hands over a new stack, so the stack and its elements are freed here.
  sk_X509_EXTENSION_pop_free(extensions, X509_EXTENSION_free);
  return names;
}

}  // namespace

std::string TestCa::sign_csr(const std::string& csr_pem, const CsrSigning& signing) const {
  static std::atomic<long> serial{5000};
  Bio in(BIO_new_mem_buf(csr_pem.data(), static_cast<int>(csr_pem.size())), BIO_free_all);
  Request request(PEM_read_bio_X509_REQ(in.get(), nullptr, nullptr, nullptr), X509_REQ_free);
  check(request != nullptr, "reading the signing request");
  // Borrowed from request, which must outlive its use below.
  EVP_PKEY* requester = X509_REQ_get0_pubkey(request.get());
  // The request is signed with the key it carries, so this check proves that the requester holds
  // the private half.
  check(requester != nullptr && X509_REQ_verify(request.get(), requester) == 1, "verifying the signing request");
  Key ca_key = read_key(key_file_);
  Cert ca_cert = read_cert(cert_file_);
  Cert cert(X509_new(), X509_free);
  X509_set_version(cert.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), ++serial);
  X509_set_subject_name(cert.get(), X509_REQ_get_subject_name(request.get()));
  X509_set_issuer_name(cert.get(), X509_get_subject_name(ca_cert.get()));
  X509_set_pubkey(cert.get(), requester);
  std::time_t now = std::time(nullptr);
  std::time_t not_after = signing.not_after != 0 ? signing.not_after : now + 90L * 86400L;
  X509_time_adj_ex(X509_getm_notBefore(cert.get()), 0, -3600, &now);
  X509_time_adj_ex(X509_getm_notAfter(cert.get()), 0, 0, &not_after);
  add_extension(cert.get(), ca_cert.get(), NID_basic_constraints, "critical,CA:FALSE");
  add_extension(cert.get(), ca_cert.get(), NID_ext_key_usage, "serverAuth");
  std::string alt_names;
  // A list that is present but empty still replaces the request's names, and then no alternative
  // names are written.
  for (const std::string& dns : signing.dns_names.value_or(request_dns_names(request.get()))) {
    alt_names += (alt_names.empty() ? "DNS:" : ",DNS:") + dns;
  }
  if (!alt_names.empty()) add_extension(cert.get(), ca_cert.get(), NID_subject_alt_name, alt_names);
  check(X509_sign(cert.get(), ca_key.get(), EVP_sha256()) > 0, "signing a request");
  Bio out(BIO_new(BIO_s_mem()), BIO_free_all);
  check(PEM_write_bio_X509(out.get(), cert.get()) == 1, "PEM writing");
  return openssl_text::bio_text(out.get());
}

std::string TestCa::cert_pem() const {
  std::ifstream in(cert_file_);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace corvale::testing
