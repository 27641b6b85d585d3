/*
 * Runs the two background workers that talk to the outside, the update checker and the usage
 * reporter, and gathers what a usage report contains. Each worker is made at most once, by its
 * start method, and kept until the service is destroyed. The mutex covers making and looking up
 * the two pointers, while calls on the workers happen outside it. Before a worker exists, status
 * calls answer with fixed values and the other calls do nothing. The free functions at the end
 * turn a running server into the payload, consent and address callbacks that the reporter is
 * given.
 */
#include "app/service/updates_service.h"

#include "app/base/ascii_text.h"
#include "app/base/log.h"
#include "app/base/version.h"
#include "app/host/phonehome.h"
#include "app/host/serving.h"
#include "app/settings/config_vendor.h"
#include "pkgrenew/request_files.h"

namespace corvale::updates_service {

// A clock or fetch function supplied by the caller wins; only the gaps are filled. The default
// fetch captures this object, so the service must stay in place for as long as the checker may
// call it.
UpdatesService::UpdatesService(Clock& clock, std::string ca_file, updates::CheckerOptions checker)
    : clock_(clock), ca_file_(std::move(ca_file)), checker_options_(std::move(checker)) {
  if (!checker_options_.clock) checker_options_.clock = &clock_;
  if (!checker_options_.fetch) {
    checker_options_.fetch = [this](const std::string& url) {
      return updates::fetch(url, {.ca_file = ca_file_, .clock = &clock_});
    };
  }
}

void UpdatesService::start(const std::string& manifest_url, bool enabled) {
  updates::UpdateChecker* made = nullptr;
  {
    std::lock_guard lock(mutex_);
    // A second start changes nothing, even with another address; follow_channel() is the way to
    // change that.
    if (checker_) return;
    checker_ = std::make_unique<updates::UpdateChecker>(manifest_url, std::string(VERSION), enabled, checker_options_);
    made = checker_.get();
  }
  // Started after the lock is released, so callers of checker() do not wait for it.
  made->start();
}

// The pointer remains valid after the lock is released because the checker is never replaced or
// reset while the service lives.
updates::UpdateChecker* UpdatesService::checker() {
  std::lock_guard lock(mutex_);
  return checker_.get();
}

void UpdatesService::check_if_stale() {
  if (updates::UpdateChecker* current = checker()) current->check_if_stale();
}

// Does nothing before start() or when the address is unchanged, so it can follow every save. With
// the channel "beta" and the reason "a save", the log reads "looking for updates on the beta
// channel after a save".
void UpdatesService::follow_channel(const std::string& manifest_url, const std::string& channel,
                                    const std::string& why) {
  updates::UpdateChecker* current = checker();
  if (!current || current->manifest_url() == manifest_url) return;
  current->set_manifest_url(manifest_url);
  log::named<"updates">()->info("looking for updates on the {} channel{}", channel, why.empty() ? "" : " after " + why);
  current->check_if_stale(0.0);  // at once, on its own thread: the save does not wait for it
}

Json UpdatesService::status() {
  if (updates::UpdateChecker* current = checker()) return current->status();
  // Before start(): nothing checked yet.
  return {{"enabled", false}, {"current", std::string(VERSION)}, {"available", nullptr}, {"checkedAt", 0}};
}

// Absent means either that this is not a packaged Linux install or that no result was recorded. A
// failed install is still a value, with "ok" false.
std::optional<Json> UpdatesService::last_install(const std::filesystem::path& data_dir) {
  if (!updates::is_packaged_linux(checker_options_.install)) return std::nullopt;
  std::optional<pkgrenew::Result> result = pkgrenew::read_result(data_dir);
  if (!result) return std::nullopt;
  return Json{{"at", result->at}, {"ok", result->ok}, {"message", result->message}};
}

// Stops the workers while the clock, the certificate path and the usage callbacks they use still
// exist.
UpdatesService::~UpdatesService() { stop(); }

void UpdatesService::start_usage(services::UsageSource usage) {
  telemetry::Reporter* started = nullptr;
  {
    std::lock_guard lock(mutex_);
    if (reporter_) return;
    // Stored before the reporter is made, because its options are read from here and
    // resume_usage() needs the address callback again later.
    usage_ = std::move(usage);
    reporter_ = std::make_unique<telemetry::Reporter>(
        telemetry::Reporter::Options{.url = usage_.url ? usage_.url() : std::string(telemetry::DEFAULT_URL),
                                     .build_payload = usage_.payload,
                                     .enabled = true,
                                     .consent = usage_.consent,
                                     .ca_file = ca_file_},
        clock_);
    started = reporter_.get();
  }
  started->start();
}

// Enabling and the address come before the start, so a resumed reporter works with the address now
// in the settings.
void UpdatesService::resume_usage() {
  telemetry::Reporter* current = reporter();
  if (!current) return;
  current->set_enabled(true);
  current->set_url(usage_.url ? usage_.url() : std::string(telemetry::DEFAULT_URL));
  current->start();
}

Json UpdatesService::usage_preview() {
  telemetry::Reporter* current = reporter();
  return current ? current->preview() : Json::object();
}

Json UpdatesService::usage_status() {
  telemetry::Reporter* current = reporter();
  // Before start_usage() there is no reporter: off, never sent, nowhere to send.
  if (!current) return {{"enabled", false}, {"lastSent", nullptr}, {"configured", false}};
  return current->status();
}

// The workers are stopped but not destroyed, so the status calls can still reach them.
void UpdatesService::stop() {
  if (telemetry::Reporter* current = reporter()) current->stop();
  if (updates::UpdateChecker* current = checker()) current->stop();
}

telemetry::Reporter* UpdatesService::reporter() {
  std::lock_guard lock(mutex_);
  return reporter_.get();
}

bool telemetry_allowed() { return phonehome::allowed("telemetry"); }

// Three answers: yes, no, and absent when the check itself failed. An empty function means this
// running install is examined.
std::optional<bool> can_self_update(const std::function<updates::Install()>& install) {
  try {
    return updates::can_install_automatically(install ? install() : updates::this_install());
  } catch (const std::exception& failure) {
    log::named<"updates">()->debug("could not tell whether this install can update itself: {}", failure.what());
    return std::nullopt;
  }
}

// An address made up only of spaces is trimmed to nothing and so counts as unset.
std::string usage_url(const config::Settings& settings) {
  const std::string url(ascii_text::trim(settings.telemetry_url));
  return url.empty() ? std::string(telemetry::DEFAULT_URL) : url;
}

// The owner's switch first: with it off nothing is asked of the gate either; nor with an
// endpoint that is still a placeholder, which could only fail.
bool usage_consented(const config::Settings& settings) {
  return settings.telemetry && !config::is_placeholder(usage_url(settings)) && telemetry_allowed();
}

// The callbacks hold a reference to the server, which must outlive the source and any reporter
// using it. Each call copies the settings anew, so a change of consent or address shows at the
// next call.
services::UsageSource usage_source(server::Server& server) {
  services::UsageSource source;
  source.payload = [&server] {
    const config::Settings settings = server.settings().copy();
    telemetry::Inputs inputs;
    inputs.install_id = settings.install_id;
    inputs.version = std::string(VERSION);
    inputs.channel = serving::effective_channel(settings);
    // Points at the local copy above, which lives until the report is built at the end of this
    // call.
    inputs.settings = &settings;
    inputs.storage = &server.storage();
    inputs.statuses = server.combined_status()["robots"];
    // Zero means the loops have not run yet; the start time is then left unset instead of being
    // reported as zero.
    if (const double started = server.started_at.load(); started > 0) inputs.started_at = started;
    // The maintenance slot may be filled after the server is built, but it has to be set before
    // the first payload is made.
    inputs.update_blocked = server.services().maintenance->auto_update_failure();
    if (std::shared_ptr<notify::Notifier> notifier = server.services().alerts->notifier()) {
      for (const notify::Broken& broken : notifier->broken()) inputs.alerts_broken.push_back(broken.channel);
    }
    inputs.can_self_update = can_self_update();
    inputs.now = server.clock().wall();
    return telemetry::build(inputs);
  };
  source.consent = [&server] { return usage_consented(server.settings().copy()); };
  source.url = [&server] { return usage_url(server.settings().copy()); };
  return source;
}

}  // namespace corvale::updates_service
