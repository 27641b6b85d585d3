// The box's permanent secure name and its publicly trusted certificate: every install has one
// fixed DNS name under the vendor's box zone, made from its install id; the box keeps its own
// key (trusted-key.pem, 0600) and only its signing request leaves the machine. fetch() and
// report_ip() ask the outbound-call gate first and never throw; every failure leaves the files
// as they were and is remembered, for the life of the process, as the job's (`cert`, `ip`)
// reason. Safe from any thread; each job is run by one thread at a time.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "app/base/json.h"
#include "app/host/phonehome.h"

namespace corvale::box_cert {

inline constexpr int RENEW_WITHIN_DAYS = 14;
inline constexpr double TIMEOUT_S = 150.0;
inline constexpr double IP_TIMEOUT_S = 120.0;

// The first 12 lower-case hexadecimal digits of the SHA-256 of the install id.
std::string box_hash(std::string_view install_id);
// "<box hash>.<BOX_DOMAIN>".
std::string box_fqdn(std::string_view install_id);
// "<ip with dots as hyphens>.<box hash>.<BOX_DOMAIN>" (without a hash: "<ip form>.<BOX_DOMAIN>").
std::string box_hostname(std::string_view ip, std::string_view box_hash);

// Whether the trusted certificate must be issued again: missing, unreadable, without an end of
// validity or ending within RENEW_WITHIN_DAYS of `now`; not loading with its key; or, when an
// install id is given, not naming the box exactly.
bool needs_refresh(const std::filesystem::path& cert_dir, std::string_view install_id, double now);
bool needs_refresh(const std::filesystem::path& cert_dir, std::string_view install_id);

// Asks the issuer at `url` to sign a request for the box name with the box's own key (made once,
// reused for every re-issue) and stores the chain it answers; true when a new one was stored.
bool fetch(const std::filesystem::path& cert_dir, const std::string& url, const std::string& token,
           std::string_view install_id, const phonehome::Reach& reach = {});
// Tells the endpoint at `url` the box's current LAN address; true when it took it. An empty
// address sends nothing.
bool report_ip(const std::string& url, const std::string& token, std::string_view install_id, std::string_view ip,
               const phonehome::Reach& reach = {});
// True when no refresh is needed, else what fetch() answers.
bool refresh_if_stale(const std::filesystem::path& cert_dir, const std::string& url, const std::string& token,
                      std::string_view install_id, const phonehome::Reach& reach = {});

// The `secure` record: {name, trusted, expires (ISO 8601 with offset, or null), certError,
// ipError}. `trusted`: the stored certificate names the box and ends more than 14 days after
// `now`. Never throws: what cannot be read leaves not trusted and no expiry.
Json status(const std::filesystem::path& cert_dir, std::string_view install_id, double now);
Json status(const std::filesystem::path& cert_dir, std::string_view install_id);

// The job's current failure reason ("cert" or "ip"), or absent when it is not failing.
std::optional<std::string> last_failure(std::string_view job = "cert");
// Notes a failure: a new reason is logged as a warning and becomes the job's reason; the same
// reason again only at debug level.
void note_failure(std::string_view job, const std::string& reason);
// The job succeeded: its reason is dropped (logged at info level when it had one).
void clear_failure(std::string_view job);

namespace detail {
// Forgets every reason, as at the start of a process (tests).
void forget_failures();
}  // namespace detail

}  // namespace corvale::box_cert
