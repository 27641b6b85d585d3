/*
 * Holds the bodies of three background loops: one fetches panel pages to keep them warm, one
 * renews the box's certificate and loads it into the running listener, one reports the box's
 * address when it changes. Each repeats a single-round function and sleeps on the given clock, and
 * a stop cuts that sleep short. A failed fetch or report is logged and tried again in a later
 * round.
 */
#include "app/service/serve_loops.h"

#include <algorithm>

#include "app/base/errors.h"
#include "app/base/log.h"
#include "app/host/tls.h"
#include "app/web/web.h"

namespace corvale::serve_loops {

// ---- panel warm-up ----

void prime_pass(const Primer& primer, Clock& clock, const std::stop_token& stop, bool first) {
  // The empty query asks for each page without naming a robot; then comes one query per watched
  // serial, escaped for the URL.
  std::vector<std::string> queries = {""};
  for (const auto& serial : primer.watched_serials ? primer.watched_serials() : std::vector<std::string>{}) {
    if (!serial.empty()) queries.push_back("?robot=" + web::url_quote(serial));
  }
  for (const auto& query : queries) {
    for (std::string_view page : PRIMED) {
      if (stop.stop_requested()) return;
      // On the first pass this wait comes before the page for each query, so two watched serials
      // mean three waits.
      if (first && page == "/api/trouble" && !clock.sleep_for(PRIME_GRACE_S, stop)) return;
      try {
        primer.fetch(std::string(page) + query);
      } catch (const std::exception& e) {
        log::named<"prime">()->debug("warm-up of {}{} failed: {}", page, query, e.what());
      }
    }
  }
}

void prime_panels(const Primer& primer, Clock& clock, std::stop_token stop) {
  bool up = false;
  // Gives up waiting after PRIME_WAIT_CHECKS tries and starts warming anyway, as a failed fetch
  // does no more than log.
  for (int i = 0; i < PRIME_WAIT_CHECKS && !up; ++i) {
    up = primer.answering && primer.answering();
    if (!up && !clock.sleep_for(PRIME_WAIT_STEP_S, stop)) return;
  }
  bool first = true;
  while (!stop.stop_requested()) {
    // The first pass runs whether or not anyone has looked. Later ones are skipped once the last
    // view is too old, and the view time is checked again after each sleep.
    const double viewed = primer.last_view ? primer.last_view->load() : 0.0;
    if (!first && clock.monotonic() - viewed > PRIME_WHILE_VIEWED_S) {
      if (!clock.sleep_for(PANEL_REPRIME_S, stop)) return;
      continue;
    }
    const double began = clock.monotonic();
    prime_pass(primer, clock, stop, first);
    first = false;
    const double took = clock.monotonic() - began;
    // The pause grows with the cost of a pass: one that took 10 s is followed by at least 40 s of
    // rest, so warming fills no more than a fifth of the time.
    if (!clock.sleep_for(std::max(PANEL_REPRIME_S, 4.0 * took), stop)) return;
  }
}

// ---- trusted certificate ----

double trusted_cert_round(services::Certificates& certificates, http_server::Credentials* credentials,
                          const std::filesystem::path& tls_dir, const std::string& install_id) {
  try {
    if (certificates.needs_refresh(tls_dir, install_id) && certificates.fetch(tls_dir, install_id) && credentials) {
      credentials->load(tls_dir / tls::TRUSTED_CHAIN_FILE, tls_dir / tls::TRUSTED_KEY_FILE);
      log::named<"serve">()->info("serving this box's trusted certificate");
    }
  } catch (const std::exception& e) {
    log::named<"serve">()->debug("the trusted certificate was not loaded: {}", e.what());
  }
  // Starts as true, so a check that throws counts as stale and gets the retry wait.
  bool stale = true;
  try {
    stale = certificates.needs_refresh(tls_dir, install_id);
  } catch (const std::exception&) {
  }
  return stale ? TRUSTED_RETRY_S : TRUSTED_FRESH_S;
}

void issue_trusted_cert(services::Certificates& certificates, http_server::Credentials* credentials,
                        const std::filesystem::path& tls_dir, std::function<std::string()> install_id, Clock& clock,
                        std::stop_token stop) {
  while (!stop.stop_requested()) {
    const double wait = trusted_cert_round(certificates, credentials, tls_dir, install_id ? install_id() : "");
    if (!clock.sleep_for(wait, stop)) return;
  }
}

// ---- address report ----

void report_ip_round(const AddressReport& report, std::optional<std::string>& last) {
  try {
    const auto addresses = report.lan_addresses ? report.lan_addresses() : std::vector<std::string>{};
    if (addresses.empty()) {
      report.say_once("ip-none",
                      "this box's address could not be worked out, so its name still points wherever it "
                      "last did");
      return;
    }
    const std::string& address = addresses.front();
    if (last == address) return;
    const std::string install_id = report.install_id ? report.install_id() : "";
    // A refused report leaves last unchanged, so the same address is tried again next round; once
    // accepted, it is not sent again until it changes.
    if (!report.certificates->report_ip(install_id, address)) return;
    log::named<"serve">()->info("reported this box's address {} for {}", address,
                                report.certificates->box_fqdn(install_id));
    last = address;
    if (report.forget) report.forget("ip-none");
  } catch (const std::exception& e) {
    const std::string type = error_kind(e);
    report.say_once("ip-raised-" + type, "this box's address could not be reported: " + type + ": " + e.what());
  }
}

void report_ip(const AddressReport& report, Clock& clock, std::stop_token stop) {
  std::optional<std::string> last;
  while (!stop.stop_requested()) {
    report_ip_round(report, last);
    if (!clock.sleep_for(BOX_IP_EVERY_S, stop)) return;
  }
}

}  // namespace corvale::serve_loops
