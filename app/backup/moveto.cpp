/*
 * Moves a yard to the hosted edition from a background thread, then stands this install down.
 * start() launches run(), which calls move(): it posts the manifest, streams the bundle as
 * numbered parts through send_part(), and ends in finish(), which asks for the verdict and only
 * after it calls stand_down(). Failures travel as exceptions that run() turns into a stage and an
 * error text. state_ and thread_ are guarded by mutex_, running_ keeps a second move out, and
 * unsaved_ keeps keep_saving() retrying after the move itself has ended.
 */
#include "app/backup/moveto.h"

#include <pthread.h>

#include "app/backup/movebundle.h"
#include "app/base/json_text.h"
#include "app/base/log.h"
#include "app/settings/config_vendor.h"
#include "app/settings/config_views.h"

namespace corvale::moveto {
namespace {

using http_client::HttpError;

// The service is stopping: the move ends without reaching the hosted edition's verdict.
class Stopped : public Error {
 public:
  Stopped() : Error("the service is stopping") {}
  std::string_view kind() const noexcept override { return "stopped"; }
};

// These four causes become Unreachable in post(), which send_part() retries. Any other HttpError
// passes through unchanged and ends the move.
bool is_connection_failure(const HttpError& error) {
  switch (error.cause()) {
    case HttpError::Cause::resolve:
    case HttpError::Cause::connect:
    case HttpError::Cause::tls:
    case HttpError::Cause::lost:
      return true;
    default:
      return false;
  }
}

std::int64_t sum_of(const Json& counts) {
  std::int64_t sum = 0;
  for (const Json& n : counts) {
    if (n.is_number_integer()) sum += n.get<std::int64_t>();
  }
  return sum;
}

Json object_or_empty(const Json& value) { return value.is_object() ? value : Json::object(); }

std::string joined(const std::vector<std::string>& texts) {
  std::string out;
  for (const std::string& text : texts) out += (out.empty() ? "" : ", ") + text;
  return out;
}

// The state keys a new move starts from.
Json counters_at(std::string_view stage, double started_at) {
  // Keys missing here, such as applied and stood_down, keep their old values when start() merges
  // these in.
  return Json{{"stage", stage},         {"parts", 0},  {"sent", 0},     {"of", 0},
              {"rows", Json::object()}, {"error", ""}, {"done", false}, {"started_at", started_at},
              {"finished_at", 0.0}};
}

std::string strip_slash(std::string url) {
  while (url.ends_with('/')) url.pop_back();
  return url;
}

}  // namespace

// One move's conversation with the hosted edition: every answer a JSON object, every HTTP
// error status a refusal, every broken connection Unreachable.
class Move::Exchange {
 public:
  Exchange(http_client::Client& http, std::string base) : http_(http), base_(std::move(base)) {}

  Json post(std::string_view path, http_client::Headers headers, std::string body, double timeout) {
    http_client::Request request;
    request.method = "POST";
    request.url = base_ + std::string(path);
    request.headers = std::move(headers);
    request.body = std::move(body);
    request.timeout = timeout;
    http_client::Response response;
    try {
      response = http_.send(request);
    } catch (const HttpError& e) {
      if (is_connection_failure(e)) throw Unreachable(e.what());
      throw;
    }
    // The status is judged before the body is parsed as an answer, so an error page that is not
    // JSON still becomes a Refused.
    if (response.status >= 400) throw Refused(refusal_text(response));
    if (response.body.empty()) return Json::object();
    Json answer = response.json();
    if (!answer.is_object()) throw ValueError("Corvale Anywhere answered something that is not a JSON object");
    return answer;
  }

  std::string token;

 private:
  static std::string refusal_text(const http_client::Response& response) {
    try {
      const Json answer = response.json();
      const Json& error = member_or_null(answer, "error");
      if (error.is_string() && !error.get<std::string>().empty()) return error.get<std::string>();
    } catch (const ValueError&) {
    }
    return "Corvale Anywhere answered " + std::to_string(response.status) + ".";
  }

  http_client::Client& http_;
  std::string base_;
};

Json StandDown::to_json() const { return Json{{"scheduling", scheduling}, {"stripeway_cores", stripeway_cores}}; }

// The result records what was on, read before each switch is turned off. Nothing is saved here;
// that is left to the caller.
StandDown stand_down(config::Settings& settings, const std::vector<std::string>& serials, double now) {
  settings.anywhere_handover_at = now;
  settings.anywhere_handover_serials = Json::array();
  for (const std::string& serial : serials) {
    if (!serial.empty()) settings.anywhere_handover_serials.push_back(serial);
  }
  StandDown result;
  result.scheduling = settings.scheduling_enabled;
  settings.scheduling_enabled = false;
  // Names are gathered first, so view.set() does not edit the settings while they are being
  // iterated.
  std::vector<std::string> keys;
  for (const auto& [key, value] : settings.stripeway_cores.items()) keys.push_back(key);
  for (const std::string& key : keys) {
    config::StripewayView view = settings.stripeway(key);
    // Cores already off are skipped, so the result names only those this call turned off.
    if (!view.raw_enabled()) continue;
    view.set("enabled", false);
    result.stripeway_cores.push_back(key);
  }
  return result;
}

// Clears the handover mark only: scheduling and the stripeway cores stay off, as stand_down() left
// them.
void take_back(config::Settings& settings) {
  settings.anywhere_handover_at = 0.0;
  settings.anywhere_handover_serials = Json::array();
}

bool handed_over(const config::Settings& settings) { return settings.anywhere_handover_at > 0; }

Json handover(const config::Settings& settings) {
  Json names = Json::array();
  // A serial no longer among the robots, or one whose robot has no name, is shown as the serial
  // itself.
  for (const Json& serial : settings.anywhere_handover_serials) {
    std::string text = serial.is_string() ? serial.get<std::string>() : json_text::compact(serial);
    std::string shown = text;
    for (const config::Robot& robot : settings.robots) {
      if (robot.serial == text && !robot.name.empty()) shown = robot.name;
    }
    names.push_back(shown);
  }
  return Json{{"handedOver", handed_over(settings)},
              {"handedOverAt", settings.anywhere_handover_at},
              {"handedOverSerials", names}};
}

// The default save refers to settings, so settings must outlive this object and its thread.
Move::Move(storage::RecordStore& storage, config::LiveSettings& settings, MoveOptions options)
    : storage_(storage),
      settings_(settings),
      base_url_(strip_slash(options.base_url.empty() ? std::string(config::ANYWHERE_URL) : options.base_url)),
      save_(options.save ? std::move(options.save) : [&settings] { settings.save(); }),
      clock_(options.clock != nullptr ? options.clock : &system_clock()),
      save_retry_s_(options.save_retry_s),
      part_bytes_(options.part_bytes),
      http_(http_client::Options{.user_agent = std::string(USER_AGENT), .ca_file = options.ca_file}),
      state_(counters_at("idle", 0.0)) {
  // Not part of counters_at(), so starting a new move does not wipe the notice of a stand-down
  // still unsaved.
  state_["save_error"] = "";
}

Move::~Move() {
  // Destroying a jthread requests stop, which the waits in send_part() and keep_saving() are
  // given, and then joins.
  std::jthread thread;
  {
    std::lock_guard lock(mutex_);
    thread = std::move(thread_);
  }
  // Joined here, outside the lock the thread's last state updates take.
}

// running is not stored in state_ but added to the copy, and callers never hold a reference into
// the locked data.
Json Move::state() const {
  std::lock_guard lock(mutex_);
  Json copy = state_;
  copy["running"] = running_.load();
  return copy;
}

void Move::update(const std::function<void(Json&)>& change) {
  std::lock_guard lock(mutex_);
  change(state_);
}

Json Move::preview() {
  config::Settings settings = settings_.copy();
  Json manifest = movebundle::current_manifest(storage_, settings, clock().wall());
  return Json{{"counts", manifest["counts"]},
              {"serials", manifest["serials"]},
              {"summary", movebundle::describe(manifest)},
              {"programs", settings.schedule_programs.is_array() ? settings.schedule_programs.size() : 0},
              {"days", config::RECORDING_DAYS}};
}

Json Move::start(const std::string& code) {
  if (config::is_placeholder(base_url_)) return Json{{"error", NOT_IN_THIS_BUILD}};
  // The old thread is taken out under the lock but joined after it is released: its last steps can
  // call update(), which needs mutex_, and joining inside would deadlock.
  std::jthread earlier;
  {
    std::lock_guard lock(mutex_);
    // Test and set share one lock, so two calls at once cannot both start a move.
    if (running_) return Json{{"error", ALREADY_RUNNING}};
    running_ = true;
    earlier = std::move(thread_);
    state_.update(counters_at("starting", clock().wall()));
  }
  // An earlier thread may still be retrying a stand-down save; the new one takes that over.
  earlier = std::jthread();
  std::lock_guard lock(mutex_);
  thread_ = std::jthread([this, code](std::stop_token stop) { run(code, stop); });
  return Json{{"started", true}};
}

Json Move::take_back() {
  settings_.change([](config::Settings& settings) { moveto::take_back(settings); });
  try {
    save_();
  } catch (const std::exception& e) {
    log::named<"moveto">()->error("move: could not save taking the yard back: {}", e.what());
    // The yard is already taken back in memory, so a failed save reports its error beside
    // handed_over false.
    return Json{{"handed_over", false}, {"error", std::string("The change could not be saved: ") + e.what()}};
  }
  // Ends the retries in keep_saving(), which tests unsaved_ again after each wait.
  unsaved_ = false;
  update([](Json& state) { state["save_error"] = ""; });
  return Json{{"handed_over", false}};
}

void Move::run(std::string code, std::stop_token stop) {
  pthread_setname_np(pthread_self(), "corvale-move");
  const auto& logger = log::named<"moveto">();
  auto end = [&](std::string_view stage, std::string error) {
    update([&](Json& state) {
      state["stage"] = stage;
      state["error"] = std::move(error);
    });
  };
  try {
    move(code, stop);
  } catch (const Refused& e) {
    logger->warn("move refused: {}", e.what());
    end("refused", e.what());
  } catch (const Unreachable& e) {
    logger->warn("move could not reach Corvale Anywhere: {}", e.what());
    end("failed", std::string(UNREACHABLE));
  } catch (const std::exception& e) {
    logger->error("move failed: {}", e.what());
    end("failed", std::string("The move stopped: ") + e.what());
  }
  // Cleared before keep_saving(), so a new move can start while an unsaved stand-down is still
  // being retried.
  running_ = false;
  keep_saving(stop);
}

void Move::move(const std::string& code, std::stop_token stop) {
  // The same now and the same settings copy feed the manifest and the build, so the counts sent
  // first match the window of the lines that follow, even if the settings change meanwhile.
  const double now = clock().wall();
  const config::Settings settings = settings_.copy();
  const Json manifest = movebundle::current_manifest(storage_, settings, now);
  const std::vector<std::string> serials = manifest["serials"];
  // Never below 1, so progress for an empty yard reads 0 of 1, not 0 of 0.
  const std::int64_t of = std::max<std::int64_t>(sum_of(manifest["counts"]), 1);

  Exchange exchange(http_, base_url_);
  Json answer = exchange.post("/move/start", {{"Content-Type", "application/json"}},
                              json_text::compact({{"code", code}, {"manifest", manifest}}), START_TIMEOUT_S);
  const Json& token = member_or_null(answer, "token");
  if (!token.is_string() || token.get<std::string>().empty()) throw Refused(std::string(NOT_ACCEPTED));
  exchange.token = token.get<std::string>();
  const Json& next = member_or_null(answer, "next_part");
  const std::int64_t resume = next.is_number_integer() ? next.get<std::int64_t>() : 0;
  const Json before = object_or_empty(member_or_null(answer, "before"));

  update([&](Json& state) {
    state["stage"] = "sending";
    state["of"] = of;
  });
  log::named<"moveto">()->info("move: accepted for {}, resuming at part {}, stopping at {}", joined(serials), resume,
                               before.empty() ? "nothing recorded there yet" : json_text::compact(before));

  movebundle::PartCutter cutter(part_bytes_);
  auto deliver = [&](const movebundle::PartCutter::Part& part) {
    if (stop.stop_requested()) throw Stopped();
    // Parts below resume are still built and cut, because an index only has meaning when cutting
    // starts from the first line. With resume at 3, parts 0 to 2 are passed over and 3 is the
    // first sent.
    if (part.index >= resume) send_part(exchange, part.index, part.gzip, stop);
  };
  movebundle::build(storage_, settings, {.now = now, .before = before}, [&](const std::string& line) {
    if (auto part = cutter.add(line)) deliver(*part);
  });
  // The remainder has to go out before finish(), or the last lines, the end line among them, would
  // be missing from the bundle.
  if (auto part = cutter.finish()) deliver(*part);
  finish(exchange, serials);
}

void Move::send_part(Exchange& exchange, std::int64_t index, const std::string& gzip, std::stop_token stop) {
  const http_client::Headers headers = {
      {"Content-Type", "application/gzip"}, {"X-Move-Token", exchange.token}, {"X-Move-Part", std::to_string(index)}};
  // Only Unreachable is retried, with the same index and bytes; a refusal ends the move at once.
  // The wait grows with the attempt: if RETRY_WAIT_S were 5, the first would be 5 s and the second
  // 10 s.
  for (int attempt = 1;; ++attempt) {
    try {
      Json answer = exchange.post("/move/part", headers, gzip, PART_TIMEOUT_S);
      const Json& next = member_or_null(answer, "next_part");
      Json rows = object_or_empty(member_or_null(answer, "counts"));
      update([&](Json& state) {
        state["parts"] = next.is_number_integer() ? next.get<std::int64_t>() : index + 1;
        // Replaced, not added to: the answer's counts are taken as totals so far, so a part sent
        // twice is not added up twice here.
        state["sent"] = sum_of(rows);
        state["rows"] = std::move(rows);
      });
      return;
    } catch (const Unreachable& e) {
      log::named<"moveto">()->info("move: part {} did not get through ({}), trying again", index, e.what());
      update([](Json& state) {
        state["stage"] = "waiting";
        state["error"] = "";
      });
      if (!clock().sleep_for(RETRY_WAIT_S * attempt, stop)) throw Stopped();
      if (attempt == RETRIES) throw;
      update([](Json& state) { state["stage"] = "sending"; });
    }
  }
}

void Move::finish(Exchange& exchange, const std::vector<std::string>& serials) {
  update([](Json& state) { state["stage"] = "finishing"; });
  // Not retried: if this throws, nothing below runs, and scheduling here stays as it was.
  Json answer = exchange.post("/move/finish", {{"X-Move-Token", exchange.token}, {"Content-Type", "application/json"}},
                              "", PART_TIMEOUT_S);
  Json rows = object_or_empty(member_or_null(answer, "counts"));
  Json applied = object_or_empty(member_or_null(answer, "applied"));
  log::named<"moveto">()->info("move: finished, {} rows, applied {}", sum_of(rows), json_text::compact(applied));

  // Read anew, since the handover time is the end of the move and not its start.
  const double now = clock().wall();
  StandDown result = settings_.change([&](config::Settings& settings) { return stand_down(settings, serials, now); });
  // A failed save does not throw, so the stage still reaches done; the failure shows in
  // save_error.
  save_stand_down();
  log::named<"moveto">()->info("move: this install has stood down (scheduling was {}, {} cores)",
                               result.scheduling ? "on" : "off", result.stripeway_cores.size());
  update([&](Json& state) {
    state["stage"] = "done";
    state["done"] = true;
    state["sent"] = sum_of(rows);
    state["rows"] = std::move(rows);
    state["applied"] = std::move(applied);
    state["stood_down"] = result.to_json();
    state["finished_at"] = clock().wall();
  });
}

// The hosted edition runs the yard from here on, so a failed save must not undo the
// stand-down: it holds in memory, the page says so, and the save is retried until it
// succeeds, so a restart never brings the local scheduler back beside the hosted one.
void Move::save_stand_down() {
  // Set first, so it stays true if save_() throws and keep_saving() then has work to do.
  unsaved_ = true;
  try {
    save_();
    unsaved_ = false;
  } catch (const std::exception& e) {
    log::named<"moveto">()->error("move: could not save the stand-down, trying again: {}", e.what());
    update([&](Json& state) {
      state["save_error"] = std::string(
                                "Corvale Anywhere runs this yard now and scheduling here is off, but that "
                                "setting could not be saved (") +
                            e.what() + "). Corvale keeps trying to save it.";
    });
  }
}

void Move::keep_saving(std::stop_token stop) {
  // unsaved_ may also be left from an earlier move whose thread start() ended; this loop takes it
  // over even when the new move failed.
  while (unsaved_) {
    if (!clock().sleep_for(save_retry_s_, stop)) return;
    // take_back() may have saved during the wait, and then there is nothing left to write.
    if (!unsaved_) return;
    try {
      save_();
      unsaved_ = false;
      update([](Json& state) { state["save_error"] = ""; });
      log::named<"moveto">()->info("move: the stand-down is saved now");
    } catch (const std::exception& e) {
      log::named<"moveto">()->warn("move: still could not save the stand-down: {}", e.what());
    }
  }
}

}  // namespace corvale::moveto
