// Issuing the box's trusted certificate and reporting its address: the two calls to the
// vendor, each behind the outbound-call gate, each failure noted as its job's reason.
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include <fstream>
#include <memory>
#include <sstream>

#include "app/base/atomic_file.h"
#include "app/base/errors.h"
#include "app/base/http_client.h"
#include "app/base/log.h"
#include "app/base/openssl_text.h"
#include "app/host/box_cert.h"
#include "app/host/box_cert_parts.h"
#include "app/host/tls.h"

namespace corvale::box_cert {

namespace {

namespace fs = std::filesystem;

using PkeyPtr = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using BioPtr = std::unique_ptr<BIO, decltype(&BIO_free_all)>;

// Thrown by box_key and signing_request and caught in fetch, where its text becomes part of the
// job's failure reason.
class CsrError : public Error {
 public:
  using Error::Error;
  std::string_view kind() const noexcept override { return "csr"; }
};

// The stored key, or a new RSA-2048 one written 0600 (atomically, so it is never readable by
// others, not even for a moment) when there is no usable one.
PkeyPtr box_key(const fs::path& path) {
  std::error_code error;
  // With an error code exists does not throw; a path that cannot be checked counts as absent and
  // leads to a new key.
  if (fs::exists(path, error)) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    const std::string pem = text.str();
    BioPtr bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())), BIO_free_all);
    PkeyPtr key(bio ? PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr) : nullptr, EVP_PKEY_free);
    ERR_clear_error();
    // Reusing the key keeps the chain already on disk valid with it, even if the rest of fetch
    // fails.
    if (key) return key;
    log::named<"box-cert">()->warn("this box's stored key could not be read; making a new one");
  }
  // From here on a chain issued for an earlier key no longer fits, and needs_refresh will ask for
  // a new one until fetch has stored it.
  PkeyPtr key(EVP_RSA_gen(2048), EVP_PKEY_free);
  if (!key) throw CsrError("no RSA key could be made: " + openssl_text::last_error());
  BioPtr out(BIO_new(BIO_s_mem()), BIO_free_all);
  // Written without a cipher or passphrase, so the file's 0600 mode is what keeps the key private.
  if (!out || PEM_write_bio_PrivateKey_traditional(out.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1) {
    throw CsrError("the key could not be written out: " + openssl_text::last_error());
  }
  fs::create_directories(path.parent_path(), error);
  // The key is stored before it is used: if this throws, fetch stops before sending a request, so
  // no certificate is issued for a key that was never saved.
  atomic_file::write(path, openssl_text::bio_text(out.get()), {.mode = 0600});
  return key;
}

// Builds a PKCS#10 request in PEM that carries the name both as common name and as DNS alternative
// name, plus the public half of the key. The caller keeps ownership of the key. The alternative
// name is the one that matters later, since needs_refresh and status look for the box there.
std::string signing_request(const std::string& name, EVP_PKEY* key) {
  std::unique_ptr<X509_REQ, decltype(&X509_REQ_free)> request(X509_REQ_new(), X509_REQ_free);
  if (!request) throw CsrError("no signing request: " + openssl_text::last_error());
  X509_NAME* subject = X509_REQ_get_subject_name(request.get());
  // The first -1 has OpenSSL measure the string, the second appends the entry, and 0 gives it a
  // set of its own.
  X509_NAME_add_entry_by_txt(subject, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(name.c_str()), -1, -1,
                             0);
  X509_REQ_set_pubkey(request.get(), key);
  STACK_OF(X509_EXTENSION)* extensions = sk_X509_EXTENSION_new_null();
  // The value uses OpenSSL's configuration syntax, in which the DNS: prefix chooses the kind of
  // name.
  X509_EXTENSION* alternative = X509V3_EXT_conf_nid(nullptr, nullptr, NID_subject_alt_name, ("DNS:" + name).c_str());
  const bool added = alternative != nullptr && sk_X509_EXTENSION_push(extensions, alternative) > 0 &&
                     X509_REQ_add_extensions(request.get(), extensions) == 1;
  // Frees the list together with the extension pushed onto it; the request holds its own encoded
  // form by now.
  sk_X509_EXTENSION_pop_free(extensions, X509_EXTENSION_free);
  if (!added) throw CsrError("the request's name could not be set: " + openssl_text::last_error());
  // Signing comes last because the signature covers the subject, key and extensions set above. The
  // call returns the signature's length, so success is any positive number and not just 1.
  if (X509_REQ_sign(request.get(), key, EVP_sha256()) <= 0)
    throw CsrError("the request could not be signed: " + openssl_text::last_error());
  BioPtr out(BIO_new(BIO_s_mem()), BIO_free_all);
  if (!out || PEM_write_bio_X509_REQ(out.get(), request.get()) != 1) {
    throw CsrError("the request could not be written out: " + openssl_text::last_error());
  }
  return openssl_text::bio_text(out.get());
}

// POSTs `body` as JSON and reads the answer as JSON; throws for a failed request, an HTTP error
// status or an answer that is not JSON.
Json post(const std::string& url, const Json& body, double timeout, const phonehome::Reach& reach) {
  http_client::Client client({.user_agent = "corvale", .ca_file = reach.ca_file, .timeout = timeout});
  http_client::Request request;
  request.method = "POST";
  request.url = url;
  request.timeout = timeout;
  request.json(body);
  const http_client::Response response = client.send(request);
  // Checked before parsing, so an error page is reported by its status and not as bad JSON.
  if (response.status >= 400) throw ValueError("HTTP " + std::to_string(response.status));
  return response.json();
}

}  // namespace

// Runs gate, key, request, call, check and store in that order, and stops at the first that fails.
// The chain file is touched only in the last step, so an earlier certificate stays in use until a
// readable one has arrived.
bool fetch(const fs::path& cert_dir, const std::string& url, const std::string& token, std::string_view install_id,
           const phonehome::Reach& reach) {
  // A refusal by the gate is not a failure: nothing is noted, and a reason from an earlier attempt
  // stays.
  if (!reach.allows("certificate issuance")) return false;
  const std::string name = box_fqdn(install_id);
  std::string csr;
  try {
    PkeyPtr key = box_key(cert_dir / tls::TRUSTED_KEY_FILE);
    csr = signing_request(name, key.get());
  } catch (const std::exception& e) {
    note_failure("cert", "the signing request could not be built (" + std::string(e.what()) + ")");
    return false;
  }
  Json reply;
  try {
    // An HTTP error status or an answer that is not JSON also throws here, so both are noted under
    // this same reason with their own detail in brackets.
    reply = post(url, {{"token", token}, {"install", install_id}, {"csr", csr}}, TIMEOUT_S, reach);
  } catch (const std::exception& e) {
    note_failure("cert", "the issuing service could not be reached (" + std::string(e.what()) + ")");
    return false;
  }
  const Json chain = reply.is_object() ? reply.value("fullchain", Json(nullptr)) : Json(nullptr);
  // A reply that is no object, lacks fullchain or has something other than text there ends as
  // empty text and is turned down below.
  const std::string pem = chain.is_string() ? chain.get<std::string>() : "";
  const auto first = pem.empty() ? std::nullopt : detail::read_first_pem(pem);
  // A certificate without a readable end date is refused too, because needs_refresh would ask to
  // replace it at once.
  if (!first || !first->not_after) {
    note_failure("cert", "the issuing service returned no usable certificate");
    return false;
  }
  try {
    // The chain is public, so others may read it, unlike the key.
    atomic_file::write(cert_dir / tls::TRUSTED_CHAIN_FILE, pem, {.mode = 0644});
  } catch (const std::exception& e) {
    note_failure("cert", "the certificate could not be stored (" + std::string(e.what()) + ")");
    return false;
  }
  // Cleared only once the chain is on disk, so certError in status turns null when the new
  // certificate is really there.
  clear_failure("cert");
  log::named<"box-cert">()->info("installed this box's trusted certificate for {}", name);
  return true;
}

bool report_ip(const std::string& url, const std::string& token, std::string_view install_id, std::string_view ip,
               const phonehome::Reach& reach) {
  // Neither an empty address nor a refusal by the gate touches the noted reason.
  if (ip.empty() || !reach.allows("IP report")) return false;
  Json reply;
  try {
    reply = post(url, {{"token", token}, {"install", install_id}, {"ip", ip}}, IP_TIMEOUT_S, reach);
  } catch (const std::exception& e) {
    note_failure("ip", "the endpoint could not be reached (" + std::string(e.what()) + ")");
    return false;
  }
  // An answer must say ok with the value true; one that leaves it out counts as declined.
  if (reply.is_object() && reply.value("ok", Json(false)) == true) {
    clear_failure("ip");
    return true;
  }
  note_failure("ip", "the endpoint declined the report");
  return false;
}

bool refresh_if_stale(const fs::path& cert_dir, const std::string& url, const std::string& token,
                      std::string_view install_id, const phonehome::Reach& reach) {
  // True here means no call was made, so a caller cannot tell it from a certificate that was just
  // installed.
  if (!needs_refresh(cert_dir, install_id)) return true;
  return fetch(cert_dir, url, token, install_id, reach);
}

}  // namespace corvale::box_cert
