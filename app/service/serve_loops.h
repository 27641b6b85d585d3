// Three background loops of the `serve` process that are not request handlers: the panel warm-up,
// the per-box trusted certificate and the box's address report. Each takes what it reaches as
// functions and runs on the given clock until its stop token; none lets a failure end it.
#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "app/base/clock.h"
#include "app/web/http_server.h"
#include "app/web/services.h"

namespace corvale::serve_loops {

inline constexpr double PANEL_REPRIME_S = 210.0;
inline constexpr double PRIME_GRACE_S = 20.0;
inline constexpr double PRIME_WHILE_VIEWED_S = 1800.0;
inline constexpr double PRIME_TIMEOUT_S = 600.0;
inline constexpr int PRIME_WAIT_CHECKS = 20;
inline constexpr double PRIME_WAIT_STEP_S = 0.5;
inline constexpr double TRUSTED_RETRY_S = 300.0;
inline constexpr double TRUSTED_FRESH_S = 86400.0;
inline constexpr double BOX_IP_EVERY_S = 300.0;
// The pages a warm-up pass asks for, in order, for each view.
inline constexpr std::array<std::string_view, 5> PRIMED = {"/", "/api/data", "/api/trouble", "/api/battery",
                                                           "/api/readiness"};

struct Primer {
  // The program answers on its own port (the other-copy probe over loopback).
  std::function<bool()> answering;
  // One GET over loopback with the warm-up header, read whole; failures are the caller's to
  // swallow (the loop ignores them too).
  std::function<void(const std::string& target)> fetch;
  // The serials of the robots to warm, besides the unscoped view.
  std::function<std::vector<std::string>()> watched_serials;
  // Monotonic time of the last page view.
  const std::atomic<double>* last_view = nullptr;
};

// Body of "prime-panels": waits for the listener, then passes until `stop`, asking for the heavy
// pages over loopback so an owner's next view comes from cache; it stops while nobody looks.
void prime_panels(const Primer& primer, Clock& clock, std::stop_token stop);
// One warm-up pass; `first` waits PRIME_GRACE_S before each trouble request.
void prime_pass(const Primer& primer, Clock& clock, const std::stop_token& stop, bool first);

// Body of "trusted-cert": when the per-box certificate needs refreshing and a fresh one was
// fetched, loads it into `credentials` (null: no HTTPS listener); then sleeps 300 s while it
// still needs refreshing, else a day.
void issue_trusted_cert(services::Certificates& certificates, http_server::Credentials* credentials,
                        const std::filesystem::path& tls_dir, std::function<std::string()> install_id, Clock& clock,
                        std::stop_token stop);
// One round of it: the time to sleep before the next.
double trusted_cert_round(services::Certificates& certificates, http_server::Credentials* credentials,
                          const std::filesystem::path& tls_dir, const std::string& install_id);

struct AddressReport {
  services::Certificates* certificates = nullptr;
  // This machine's LAN addresses, best first.
  std::function<std::vector<std::string>()> lan_addresses;
  // The once-per-reason warning.
  std::function<void(const std::string& key, const std::string& message)> say_once;
  // Forgets a reason, so a later loss is reported again.
  std::function<void(const std::string& key)> forget;
  std::function<std::string()> install_id;
};

// Body of "box-ip": one report every 300 s, sent only when the preferred address changed.
void report_ip(const AddressReport& report, Clock& clock, std::stop_token stop);
// One round; `last` is the last address the endpoint took.
void report_ip_round(const AddressReport& report, std::optional<std::string>& last);

}  // namespace corvale::serve_loops
