/*
 * Names a box from its install id, judges the certificate stored for it and remembers why its jobs
 * last failed. box_fqdn hashes the id into the one name that needs_refresh and status look for in
 * the certificate, and both read the first certificate of the chain file through
 * detail::read_first. Failure reasons sit in one map behind a mutex, which note_failure and
 * clear_failure change and status reads through last_failure, so they last no longer than the
 * process. A missing file and one that does not parse look alike to callers: an absent Stored.
 */
#include "app/host/box_cert.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <ctime>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <vector>

#include "app/base/clock.h"
#include "app/base/log.h"
#include "app/host/box_cert_parts.h"
#include "app/host/tls.h"

namespace corvale::box_cert {

namespace {

namespace fs = std::filesystem;

std::optional<double> epoch_of(const ASN1_TIME* time) {
  std::tm parts{};
  // The null check has to come first, because ASN1_TIME_to_tm reads a null time as the current
  // time and would invent an expiry.
  if (time == nullptr || ASN1_TIME_to_tm(time, &parts) != 1) return std::nullopt;
  // timegm takes the parts as UTC; mktime would shift the result by the machine's time zone.
  return static_cast<double>(timegm(&parts));
}

std::vector<std::string> dns_names_of(X509* cert) {
  std::vector<std::string> names;
  auto* general = static_cast<GENERAL_NAMES*>(X509_get_ext_d2i(cert, NID_subject_alt_name, nullptr, nullptr));
  for (int i = 0; general != nullptr && i < sk_GENERAL_NAME_num(general); ++i) {
    const GENERAL_NAME* name = sk_GENERAL_NAME_value(general, i);
    if (name->type != GEN_DNS) continue;
    // Copied by length, since the data of an ASN.1 string is not promised to end in a null byte.
    names.emplace_back(reinterpret_cast<const char*>(ASN1_STRING_get0_data(name->d.dNSName)),
                       static_cast<std::size_t>(ASN1_STRING_length(name->d.dNSName)));
  }
  GENERAL_NAMES_free(general);
  return names;
}

std::string iso_utc(double epoch) {
  const std::time_t seconds = static_cast<std::time_t>(epoch);
  std::tm parts{};
  gmtime_r(&seconds, &parts);
  char text[32];
  // The text takes 25 characters for a four-digit year, so it fits the buffer with its terminator;
  // fractions of a second were cut off above.
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S+00:00", &parts);
  return text;
}

Json reason_json(std::string_view job) {
  const auto reason = last_failure(job);
  return reason ? Json(*reason) : Json(nullptr);
}

struct Failures {
  std::mutex mutex;
  // std::less<> lets find take a string_view without building a string first.
  std::map<std::string, std::string, std::less<>> reasons;
};

Failures& failures() {
  static Failures memory;
  return memory;
}

// Each text holds exactly one {}, which note_failure fills with the reason; a job other than "ip"
// gets the certificate text.
std::string_view warning_of(std::string_view job) {
  if (job == "ip") {
    return "this box's address could not be reported: {}. Its name will keep resolving to wherever it last "
           "pointed, which is wrong if the DHCP lease has moved.";
  }
  return "this box's trusted certificate could not be issued: {}. HTTPS keeps working on the self-signed "
         "certificate, so the browser will warn until this succeeds.";
}

}  // namespace

namespace detail {

std::optional<Stored> read_first_pem(std::string_view pem) {
  std::unique_ptr<BIO, decltype(&BIO_free_all)> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())),
                                                    BIO_free_all);
  if (!bio) return std::nullopt;
  // Reads one certificate and ignores what follows it, so a chain must have the box's own
  // certificate first.
  std::unique_ptr<X509, decltype(&X509_free)> cert(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr), X509_free);
  // A failed parse leaves entries in the thread's OpenSSL error queue, where a later last_error()
  // could report them as its own.
  ERR_clear_error();
  if (!cert) return std::nullopt;
  return Stored{epoch_of(X509_get0_notAfter(cert.get())), dns_names_of(cert.get())};
}

std::optional<Stored> read_first(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  return read_first_pem(text.str());
}

}  // namespace detail

std::string box_hash(std::string_view install_id) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EVP_Digest(install_id.data(), install_id.size(), digest, &size, EVP_sha256(), nullptr);
  static constexpr char HEX[] = "0123456789abcdef";
  std::string out;
  // Six bytes give twelve digits, high half first: the byte 0xAF becomes "af".
  for (unsigned int i = 0; i < 6 && i < size; ++i) {
    out += HEX[digest[i] >> 4];
    out += HEX[digest[i] & 0xF];
  }
  return out;
}

std::string box_fqdn(std::string_view install_id) { return tls::box_fqdn(box_hash(install_id)); }

std::string box_hostname(std::string_view ip, std::string_view hash) {
  std::string name(ip);
  // A dot would start a new DNS label, so an address written a.b.c.d becomes the single label
  // a-b-c-d.
  std::replace(name.begin(), name.end(), '.', '-');
  if (hash.empty()) return tls::box_fqdn(name);
  return name + "." + tls::box_fqdn(hash);
}

bool needs_refresh(const fs::path& cert_dir, std::string_view install_id, double now) {
  const fs::path chain = cert_dir / tls::TRUSTED_CHAIN_FILE;
  const auto stored = detail::read_first(chain);
  // The margin is 14 * 86400 = 1209600 seconds, and exactly that much time left already counts as
  // due. status uses the strict opposite, so a certificate is not shown as trusted while it is due
  // for renewal.
  if (!stored || !stored->not_after || *stored->not_after - now <= RENEW_WITHIN_DAYS * 86400.0) return true;
  // Catches a chain left behind after box_key has replaced its key: the dates still look good, but
  // the two no longer belong together.
  if (!tls::pair_loads(chain, cert_dir / tls::TRUSTED_KEY_FILE)) return true;
  if (install_id.empty()) return false;
  const std::string name = box_fqdn(install_id);
  return std::find(stored->dns_names.begin(), stored->dns_names.end(), name) == stored->dns_names.end();
}

bool needs_refresh(const fs::path& cert_dir, std::string_view install_id) {
  return needs_refresh(cert_dir, install_id, system_clock().wall());
}

Json status(const fs::path& cert_dir, std::string_view install_id, double now) {
  const std::string name = box_fqdn(install_id);
  // Starts from the untrusted answer, so an early exit from the try block leaves a complete
  // record.
  Json record = {{"name", name}, {"trusted", false}, {"expires", nullptr}};
  try {
    if (const auto stored = detail::read_first(cert_dir / tls::TRUSTED_CHAIN_FILE)) {
      if (stored->not_after) {
        record["expires"] = iso_utc(*stored->not_after);
        const bool names_box =
            std::find(stored->dns_names.begin(), stored->dns_names.end(), name) != stored->dns_names.end();
        record["trusted"] = names_box && *stored->not_after > now + RENEW_WITHIN_DAYS * 86400.0;
      }
    }
  } catch (const std::exception& e) {
    log::named<"box-cert">()->debug("could not read the trusted certificate: {}", e.what());
  }
  // Filled in after the catch, so both reasons are reported even when the certificate could not be
  // read.
  record["certError"] = reason_json("cert");
  record["ipError"] = reason_json("ip");
  return record;
}

Json status(const fs::path& cert_dir, std::string_view install_id) {
  return status(cert_dir, install_id, system_clock().wall());
}

std::optional<std::string> last_failure(std::string_view job) {
  Failures& memory = failures();
  std::lock_guard lock(memory.mutex);
  auto found = memory.reasons.find(job);
  if (found == memory.reasons.end()) return std::nullopt;
  // Returns a copy made under the lock, so the caller holds no reference into the shared map.
  return found->second;
}

void note_failure(std::string_view job, const std::string& reason) {
  Failures& memory = failures();
  {
    std::lock_guard lock(memory.mutex);
    auto found = memory.reasons.find(job);
    // Retries with an unchanged reason stop here, which keeps a long outage to one warning; a
    // different reason replaces the old one and warns again.
    if (found != memory.reasons.end() && found->second == reason) {
      log::named<"box-cert">()->debug("{} still failing: {}", job, reason);
      return;
    }
    memory.reasons[std::string(job)] = reason;
  }
  log::named<"box-cert">()->warn(fmt::runtime(warning_of(job)), reason);
}

void clear_failure(std::string_view job) {
  Failures& memory = failures();
  {
    std::lock_guard lock(memory.mutex);
    auto found = memory.reasons.find(job);
    // A job that was not failing returns without logging, so ordinary successes stay quiet.
    if (found == memory.reasons.end()) return;
    memory.reasons.erase(found);
  }
  log::named<"box-cert">()->info("{} succeeded after an earlier failure", job);
}

namespace detail {
void forget_failures() {
  Failures& memory = failures();
  std::lock_guard lock(memory.mutex);
  memory.reasons.clear();
}
}  // namespace detail

}  // namespace corvale::box_cert
