/*
 * Folds the status record of each recorder into one summary, then adds settings, update, wake-lock
 * and certificate states around it for the pages that poll. combined_status takes one table
 * snapshot and reads each recorder once, so the summary and the per-robot entries agree. Lookups
 * for the yard map, last install, wake lock and certificate may throw without failing the answer.
 * The notice runs apart from this: current() returns the cached value and may start fetch() on a
 * background thread, with mutex_ and busy_ coordinating the two.
 */
#include "app/routes/status_routes.h"

#include <pthread.h>

#include "app/base/http_client.h"
#include "app/base/log.h"
#include "app/settings/config_vendor.h"
#include "app/web/handler.h"

namespace corvale::status_routes {

namespace {

// A robot is matched by its serial, or by its host while the serial is empty; one that has a
// serial is not found by its host. A key with no configured robot is returned unchanged and so
// becomes its own label.
std::string display_name(const std::string& key, const std::vector<config::Robot>& robots) {
  for (const auto& robot : robots) {
    const std::string& robot_key = robot.serial.empty() ? robot.host : robot.serial;
    if (robot_key == key) return robot.label();
  }
  return key;
}

const Json& field(const Json& status, std::string_view key) { return member_or_null(status, key); }

bool is_true(const Json& value) { return value.is_boolean() && value.get<bool>(); }

// The recorder whose figures stand for all: the best by state rank, the first of equals.
std::size_t best_index(const std::vector<Json>& statuses) {
  // An empty list also gives 0, so the caller must know there is an element before indexing with
  // the result.
  std::size_t best = 0;
  for (std::size_t i = 1; i < statuses.size(); ++i) {
    const Json& state = field(statuses[i], "state");
    const Json& best_state = field(statuses[best], "state");
    const int rank = state.is_string() ? state_rank(state.get<std::string>()) : 0;
    const int best_rank = best_state.is_string() ? state_rank(best_state.get<std::string>()) : 0;
    // Strictly greater keeps the earlier recorder on a tie: ranks 1, 3, 3 give index 1. A state
    // that is missing or not a text ranks 0.
    if (rank > best_rank) best = i;
  }
  return best;
}

// The first running recorder, else the first one.
const Json& session_holder(const std::vector<Json>& statuses) {
  for (const Json& status : statuses) {
    if (is_true(field(status, "running"))) return status;
  }
  // front() needs at least one status; combined_status checks for that before calling.
  return statuses.front();
}

}  // namespace

int state_rank(std::string_view state) {
  if (state == "recording") return 3;
  if (state == "waiting") return 2;
  if (state == "searching") return 1;
  return 0;
}

Json combined_status(const recorders::Table& recorders, const std::vector<config::Robot>& configured) {
  std::vector<Json> statuses;
  Json robots = Json::array();
  for (const auto& [key, recorder] : recorders.snapshot()) {
    Json status = recorder->status();
    Json entry{{"label", display_name(key, configured)}};
    // The label is set first, so a status field that is itself named "label" would replace it.
    for (const auto& [name, value] : status.items()) entry[name] = value;
    robots.push_back(std::move(entry));
    statuses.push_back(std::move(status));
  }
  // These defaults are the whole summary when the table holds no recorder; the page then still
  // finds each key, with an empty robots list.
  Json combined{{"running", false},
                {"state", "stopped"},
                {"connected", false},
                {"host", nullptr},
                {"secondsSinceMessage", nullptr},
                {"sessionId", nullptr},
                {"startedAt", nullptr},
                {"elapsed", 0.0},
                {"messages", 0},
                {"byKind", Json::object()},
                {"error", nullptr}};
  if (!statuses.empty()) {
    // The two can be different recorders. If the first is running and waiting while the second is
    // recording, state and host come from the second, but sessionId and startedAt come from the
    // first.
    const Json& best = statuses[best_index(statuses)];
    const Json& holder = session_holder(statuses);
    combined["state"] = field(best, "state").is_string() ? field(best, "state") : Json("stopped");
    combined["host"] = field(best, "host");
    combined["secondsSinceMessage"] = field(best, "secondsSinceMessage");
    combined["sessionId"] = field(holder, "sessionId");
    combined["startedAt"] = field(holder, "startedAt");
    double elapsed = 0.0;
    std::int64_t messages = 0;
    // Flags are true when one recorder sets them, elapsed is the longest and messages the sum: 120
    // s with 40 messages beside 300 s with 10 gives 300 s and 50. Values of another type are
    // skipped, not treated as errors.
    for (const Json& status : statuses) {
      combined["running"] = is_true(combined["running"]) || is_true(field(status, "running"));
      combined["connected"] = is_true(combined["connected"]) || is_true(field(status, "connected"));
      if (field(status, "elapsed").is_number()) elapsed = std::max(elapsed, field(status, "elapsed").get<double>());
      if (field(status, "messages").is_number_integer()) messages += field(status, "messages").get<std::int64_t>();
      const Json& error = field(status, "error");
      // The first non-empty error in table order stays; later ones appear only in their own robots
      // entry.
      if (combined["error"].is_null() && error.is_string() && !error.get<std::string>().empty()) {
        combined["error"] = error;
      }
    }
    combined["elapsed"] = elapsed;
    combined["messages"] = messages;
  }
  combined["robots"] = std::move(robots);
  return combined;
}

// ---- notice ----

Notice::Notice(NoticeOptions options, Clock& clock) : options_(std::move(options)), clock_(clock) {}

Notice::~Notice() {
  // Joined while the other members still exist, because fetch() writes notice_ and busy_ under
  // mutex_.
  if (thread_.joinable()) thread_.join();
}

bool Notice::busy() const {
  std::lock_guard lock(mutex_);
  return busy_;
}

Json Notice::current() {
  std::unique_lock lock(mutex_);
  if (config::is_placeholder(options_.url)) return notice_;  // no notice service in this build
  const double now = clock_.monotonic();
  // Asked at 100, a call at 130 still gets the cache and one at 130.5 is due. The time is stamped
  // before the outcome is known, so a failed fetch also waits out the interval instead of being
  // retried on each poll.
  if (!asked_at_ || now - *asked_at_ > NOTICE_REFRESH_S) {
    asked_at_ = now;
    if (!busy_) {
      // Raised before the lock is released, so a request arriving meanwhile leaves thread_ alone
      // while this one joins and replaces it.
      busy_ = true;
      lock.unlock();
      if (thread_.joinable()) thread_.join();  // the last fetch has finished: busy was clear
      fetches_.fetch_add(1);
      thread_ = std::jthread([this] { fetch(); });
      pthread_setname_np(thread_.native_handle(), "notice");
      lock.lock();
    }
  }
  // A fetch started just above normally shows in a later call; this one does not wait for it.
  return notice_;
}

// Runs on the notice thread. The request is made without the lock, so pages keep getting the old
// notice meanwhile. A closed gate, a non-2xx status or a reply that is not an object ends in the
// catch, which leaves the cached notice as it was.
void Notice::fetch() {
  try {
    if (!options_.allowed || !options_.allowed()) throw Error("the outbound-call gate refused it");
    http_client::Options client_options;
    client_options.user_agent = "corvale-notice";
    client_options.timeout = NOTICE_TIMEOUT_S;
    http_client::Client client(client_options);
    const auto reply = client.get(options_.url);
    if (reply.status < 200 || reply.status >= 300) throw Error("status " + std::to_string(reply.status));
    Json parsed = reply.json();
    if (!parsed.is_object()) throw Error("the reply is not a JSON object");
    // The new notice and the cleared busy_ are published under one lock, so no caller sees one
    // without the other.
    std::lock_guard lock(mutex_);
    notice_ = std::move(parsed);
    busy_ = false;
    return;
  } catch (const std::exception& e) {
    log::named<"status">()->debug("notice fetch failed: {}", e.what());
  }
  // Reached only after a failure. busy_ has to be cleared here too, or current() would never start
  // another fetch.
  std::lock_guard lock(mutex_);
  busy_ = false;
}

// ---- routes ----

namespace {

// What the answer shows of the settings, taken without copying them whole on every poll.
struct Shown {
  std::vector<config::Robot> robots;
  bool drive_enabled = false;
  bool login_required = false;
  bool trusted_https = false;
  std::string install_id;
};

}  // namespace

Json status_payload(StatusContext& context) {
  const Shown settings = context.settings.read([](const config::Settings& s) {
    // Login counts as required only when the switch is on and a password is set; the switch with
    // an empty password gives false.
    return Shown{s.robots, s.control_enabled, s.require_login && !s.admin_password.empty(), s.trusted_https,
                 s.install_id};
  });
  Json payload = combined_status(context.recorders, settings.robots);
  payload["controlEnabled"] = context.control_enabled ? context.control_enabled() : false;
  // Filled from the control_enabled setting, whereas controlEnabled above comes from the context's
  // callback, so the two can differ.
  payload["driveEnabled"] = settings.drive_enabled;
  // Not Windows: the boot service and this process are the same account.
  payload["service"] = true;
  bool yard_map = false;
  try {
    yard_map = context.yard_map && context.yard_map();
  } catch (const std::exception& e) {
    log::named<"status">()->debug("could not look for a yard map: {}", e.what());
  }
  payload["yardMap"] = yard_map;
  payload["build"] = context.build ? context.build() : std::string();
  payload["loginRequired"] = settings.login_required;
  // Called before status(), so that whatever it changes at once is already in the state read next.
  context.services.updates->check_if_stale();
  Json update = context.services.updates->status();
  try {
    if (auto last = context.services.updates->last_install(context.data_dir)) update["lastInstall"] = *last;
  } catch (const std::exception& e) {
    log::named<"status">()->debug("could not read the last update result: {}", e.what());
  }
  payload["update"] = std::move(update);
  try {
    // A state that is absent or cannot be read leaves the key out, so a page must not expect
    // "awake" in each answer.
    if (auto awake = context.services.host_watch->wake_lock_state()) payload["awake"] = *awake;
  } catch (const std::exception&) {
  }
  // The certificate is looked up only when the setting is on; otherwise "secure" is absent, as it
  // is after a failed lookup.
  if (settings.trusted_https) {
    try {
      if (auto secure = context.services.certificates->status(context.data_dir / "tls", settings.install_id)) {
        payload["secure"] = *secure;
      }
    } catch (const std::exception&) {
    }
  }
  return payload;
}

void register_routes(routes::Table& table, StatusContext& context, Notice& notice) {
  table.get("/api/status", [&context](handler::Handler& h) { h.send_json(200, status_payload(context)); });
  table.get("/api/notice", [&notice](handler::Handler& h) { h.send_json(200, notice.current()); });
}

}  // namespace corvale::status_routes
