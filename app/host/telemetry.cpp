/*
 * Builds a small usage report from Inputs and posts it as JSON. build() gathers values straight
 * from Inputs and through the fill helpers, then passes the result through allowed_only(), so a
 * key outside ALLOWED cannot leave by this path. In Reporter, the background thread in run() calls
 * send_now(), which takes the payload from preview() and hands it to send(). mutex_ guards the
 * URL, the last payload, the last send time and the thread handle, and it is released during
 * network calls and joins. The enabled flag is atomic and needs no lock.
 */
#include "app/host/telemetry.h"

#include <pthread.h>

#include <algorithm>
#include <cmath>
#include <regex>

#include "app/base/http_client.h"
#include "app/base/log.h"
#include "app/base/num_text.h"
#include "app/host/runtime_info.h"
#include "app/insight/health.h"

namespace corvale::telemetry {

namespace {

const log::Logger& logger() { return log::named<"telemetry">(); }

constexpr std::size_t BROKEN_NAME_CHARS = 20;
constexpr std::size_t BLOCKED_CHARS = 120;

// Each run of blanks, line breaks included, becomes one space before the cut, so the limit counts
// the shortened text.
std::string one_line(const std::string& text, std::size_t limit) {
  static const std::regex blanks("\\s+");
  std::string out = std::regex_replace(text, blanks, " ");
  return out.substr(0, limit);
}

// recording is true when at least one entry runs, while transport is the first non-empty state in
// array order, whether or not that entry runs. A stopped entry with state "a" followed by a
// running one with state "b" gives recording true and transport "a". An empty array gives
// recording false and no transport.
void fill_statuses(const Json& statuses, Json& report) {
  if (!statuses.is_array()) return;
  bool running = false;
  for (const Json& status : statuses) {
    if (status.is_object() && status.value("running", false) == true) running = true;
  }
  report["recording"] = running;
  for (const Json& status : statuses) {
    if (!status.is_object()) continue;
    auto state = status.find("state");
    if (state != status.end() && state->is_string() && !state->get<std::string>().empty()) {
      report["transport"] = *state;
      return;
    }
  }
}

void fill_size(storage::RecordStore& store, Json& report) {
  try {
    const storage::Usage usage = store.usage();
    // Exact figures stay here: 25000 samples become "10000-100000", and 52000000 bytes become 52.0
    // and then "10-100".
    report["samples"] = bucket(static_cast<double>(usage.samples), SAMPLE_STEPS);
    report["database_mb"] = bucket(static_cast<double>(usage.file_bytes) / 1'000'000.0, SIZE_STEPS);
  } catch (const std::exception& e) {
    logger()->debug("could not size the database for the usage report: {}", e.what());
  }
}

std::optional<Json> inventory_value(const Json& inventory, std::string_view label) {
  auto entry = inventory.find(std::string(label));
  if (entry == inventory.end() || !entry->is_object()) return std::nullopt;
  auto value = entry->find("value");
  if (value == entry->end() || value->is_null()) return std::nullopt;
  return *value;
}

void fill_health(storage::RecordStore& store, double now, Json& report) {
  try {
    const health::Health summary = health::build_newest(store, HEALTH_ROWS, now);
    if (auto firmware = inventory_value(summary.inventory, "System firmware")) report["firmware"] = *firmware;
    if (auto head = inventory_value(summary.inventory, "Attachment firmware")) report["head_type"] = *head;
    std::vector<std::string> faults;
    for (const auto* group : {&summary.faults, &summary.links}) {
      for (const health::Reading& reading : *group) {
        if (reading.ok == false) faults.push_back(reading.key);
      }
    }
    // Sorting makes the list independent of the order of the readings. An empty list is still
    // stored, which tells "no faults" apart from a health read that failed and left the key out.
    std::sort(faults.begin(), faults.end());
    report["faults"] = faults;
  } catch (const std::exception& e) {
    logger()->debug("could not summarize health for the usage report: {}", e.what());
  }
}

// Keeps the keys of ALLOWED whose value is present, in ALLOWED's order.
Json allowed_only(const Json& report) {
  Json out = Json::object();
  for (std::string_view key : ALLOWED) {
    auto value = report.find(std::string(key));
    // Only null is dropped; false, zero and empty lists are values and stay.
    if (value != report.end() && !value->is_null()) out[std::string(key)] = *value;
  }
  return out;
}

}  // namespace

// Steps must ascend, since the first one above the value wins. Lower bounds are inclusive: with
// SIZE_STEPS, 9.9 gives "0-10", 10 gives "10-100" and 5000 gives "5000+".
std::string bucket(std::optional<double> value, std::span<const std::int64_t> steps) {
  if (!value) return "unknown";
  std::int64_t last = 0;
  for (std::int64_t step : steps) {
    if (*value < static_cast<double>(step)) return std::to_string(last) + "-" + std::to_string(step);
    last = step;
  }
  return std::to_string(last) + "+";
}

Json build(const Inputs& inputs) {
  Json report = Json::object();
  if (!inputs.install_id.empty()) report["install"] = inputs.install_id;
  report["version"] = inputs.version;
  if (!inputs.channel.empty()) report["channel"] = inputs.channel;
  report["platform"] = runtime_info::platform();
  report["runtime"] = runtime_info::runtime();
  report["packaged"] = runtime_info::packaged();
  if (inputs.settings) report["robots"] = inputs.settings->robots.size();
  if (inputs.can_self_update) report["can_self_update"] = *inputs.can_self_update;
  std::vector<std::string> broken;
  for (const auto& name : inputs.alerts_broken) broken.push_back(name.substr(0, BROKEN_NAME_CHARS));
  std::sort(broken.begin(), broken.end());
  if (!broken.empty()) report["alerts_broken"] = broken;
  if (inputs.update_blocked && !inputs.update_blocked->empty()) {
    report["update_blocked"] = one_line(*inputs.update_blocked, BLOCKED_CHARS);
  }
  if (inputs.started_at) {
    // Seconds become days with one decimal: 216000 seconds is 2.5.
    report["uptime_days"] = num_text::round_half_even((inputs.now - *inputs.started_at) / 86400.0, 1);
  }
  if (inputs.statuses) fill_statuses(*inputs.statuses, report);
  if (inputs.storage) {
    fill_size(*inputs.storage, report);
    fill_health(*inputs.storage, inputs.now, report);
  }
  return allowed_only(report);
}

bool send(const std::string& url, const Json& payload, double timeout, const std::string& ca_file) {
  if (url.empty()) return false;
  try {
    http_client::Client client({.user_agent = std::string(USER_AGENT), .ca_file = ca_file, .timeout = timeout});
    http_client::Request request;
    request.method = "POST";
    request.url = url;
    request.timeout = timeout;
    request.json(payload);
    const http_client::Response response = client.send(request);
    if (response.status >= 200 && response.status < 300) return true;
    logger()->debug("usage report not delivered: HTTP {}", response.status);
  } catch (const std::exception& e) {
    logger()->debug("usage report not delivered: {}", e.what());
  }
  return false;
}

// ---- Reporter ----

Reporter::Reporter(Options options, Clock& clock)
    : options_(std::move(options)), clock_(clock), enabled_(options_.enabled), url_(options_.url) {}

Reporter::~Reporter() { stop(); }

Json Reporter::preview() {
  try {
    // An empty builder takes the same path as one that throws, so callers get an {error} object
    // and no exception.
    if (!options_.build_payload) throw std::runtime_error("no usage report builder");
    return options_.build_payload();
  } catch (const std::exception& e) {
    logger()->error("could not build the usage report: {}", e.what());
    return {{"error", e.what()}};
  }
}

bool Reporter::send_now() {
  if (options_.consent && !options_.consent()) return false;
  if (!enabled()) return false;
  Json payload = preview();
  {
    // The payload is kept before the attempt, so last_payload() also shows a report that failed to
    // arrive, while last_sent_ moves only on success. The lock ends before send() because url()
    // takes the same non-recursive mutex, and a slow server would otherwise block status().
    std::lock_guard lock(mutex_);
    last_payload_ = payload;
  }
  if (!send(url(), payload, TIMEOUT_S, options_.ca_file)) return false;
  std::lock_guard lock(mutex_);
  last_sent_ = clock_.wall();
  return true;
}

// Enabled is read once here, so a reporter that was off at this point needs another start() after
// set_enabled(true).
void Reporter::start() {
  if (!enabled()) return;
  std::lock_guard lock(mutex_);
  if (thread_.joinable()) return;
  thread_ = std::jthread([this](std::stop_token stop) {
    pthread_setname_np(pthread_self(), "usage");
    run(stop);
  });
}

void Reporter::run(std::stop_token stop) {
  if (!clock_.sleep_for(FIRST_SEND_S, stop)) return;
  while (true) {
    try {
      send_now();
    } catch (const std::exception& e) {
      logger()->debug("usage report not delivered: {}", e.what());
    }
    if (!clock_.sleep_for(SEND_INTERVAL_S, stop)) return;
  }
}

void Reporter::stop() {
  std::jthread thread;
  {
    std::lock_guard lock(mutex_);
    // The handle is moved out so that the join happens without the lock. The thread takes mutex_
    // inside send_now(), and joining while holding it could deadlock. A second stop() finds an
    // empty handle and does nothing.
    thread = std::move(thread_);
  }
  if (thread.joinable()) {
    thread.request_stop();
    thread.join();
  }
}

Json Reporter::status() const {
  std::lock_guard lock(mutex_);
  // Reads url_ directly, because url() would lock mutex_ a second time.
  return {{"enabled", enabled()},
          {"lastSent", last_sent_ ? Json(*last_sent_) : Json(nullptr)},
          {"configured", !url_.empty()}};
}

void Reporter::set_url(std::string url) {
  std::lock_guard lock(mutex_);
  url_ = std::move(url);
}

std::string Reporter::url() const {
  std::lock_guard lock(mutex_);
  return url_;
}

std::optional<double> Reporter::last_sent() const {
  std::lock_guard lock(mutex_);
  return last_sent_;
}

std::optional<Json> Reporter::last_payload() const {
  std::lock_guard lock(mutex_);
  return last_payload_;
}

}  // namespace corvale::telemetry
