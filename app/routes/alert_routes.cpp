/*
 * Serves the alert pages' JSON API: the current state, history, acknowledging, muting, settings,
 * channel tests, a simulated alert and a QR code for a topic. register_routes() ties each route to
 * a function here, which reads the body, works on the shared Context and answers through the
 * handler. Changes go into the live settings first, are then pushed to every alert engine, and are
 * saved last. alerts_payload() gathers the main answer from the engines, the store and one copy of
 * the settings. clock_timer() supplies a delayed call that can be stopped.
 */
#include "app/routes/alert_routes.h"

#include <algorithm>
#include <cmath>

#include "app/alerts/alerts.h"
#include "app/alerts/alerts_codes.h"
#include "app/alerts/readings.h"
#include "app/base/json_text.h"
#include "app/base/log.h"
#include "app/base/unicode.h"
#include "app/html/qr.h"
#include "app/routes/body_flags.h"
#include "app/settings/config_vendor.h"
#include "app/web/handler.h"

namespace corvale::alert_routes {
namespace {

const auto& logger() { return log::named<"alerts">(); }

using Engines = services::Alerts::Engines;

// A finite JSON number, or a text that reads as one.
std::optional<double> as_number(const Json& value) {
  if (value.is_number()) {
    const double number = value.get<double>();
    return std::isfinite(number) ? std::optional(number) : std::nullopt;
  }
  // Text takes the same reading path as stored values, so a form may send "30" instead of 30.
  if (value.is_string()) return readings::number(sqlite::Value(value.get<std::string>()));
  return std::nullopt;
}

// Null becomes empty text and a number its JSON form, so a topic sent as 123 is kept as "123".
std::string as_text(const Json& value) {
  if (value.is_null()) return "";
  if (value.is_string()) return value.get<std::string>();
  return json_text::compact(value);
}

// Entries that are not text are skipped, and a setting that is no array mutes nothing.
std::set<std::string> muted_set(const Json& list) {
  std::set<std::string> muted;
  if (!list.is_array()) return muted;
  for (const Json& tag : list) {
    if (tag.is_string()) muted.insert(tag.get<std::string>());
  }
  return muted;
}

// Only true booleans count. A rule with another kind of value is left out of the map rather than
// read as off.
std::map<std::string, bool> switches_of(const Json& rules) {
  std::map<std::string, bool> switches;
  if (!rules.is_object()) return switches;
  for (const auto& [key, on] : rules.items()) {
    if (on.is_boolean()) switches[key] = on.get<bool>();
  }
  return switches;
}

// Accepts JSON numbers only, unlike as_number(): apply_settings() has already turned texts into
// numbers and clamped them before they are stored.
std::map<std::string, double> minutes_of(const Json& times) {
  std::map<std::string, double> minutes;
  if (!times.is_object()) return minutes;
  for (const auto& [key, value] : times.items()) {
    if (value.is_number()) minutes[key] = value.get<double>();
  }
  return minutes;
}

// Sends the page the same min and max that apply_settings() clamps to, so both follow from
// alerts::TUNABLE_TIMES.
Json tunable_times() {
  Json list = Json::array();
  for (const auto& time : alerts::TUNABLE_TIMES) {
    list.push_back({{"key", time.key},
                    {"label", time.label},
                    {"default", time.default_minutes},
                    {"min", time.min},
                    {"max", time.max}});
  }
  return list;
}

// Keeps a missing time as null, so that an alert not yet cleared differs from one cleared at 0.
Json optional_time(const sqlite::Value& value) {
  const auto time = value.real();
  return time ? Json(*time) : Json(nullptr);
}

// The column holds a JSON array as text. Whatever cannot be read as one gives an empty array here,
// because an exception passed on to the callers would make them discard all the rows, not just
// this one.
Json delivered_of(const sqlite::Value& value) {
  const auto text = value.text();
  if (!text) return Json::array();
  try {
    Json list = json_text::parse(*text);
    return list.is_array() ? list : Json::array();
  } catch (const std::exception&) {
    return Json::array();
  }
}

// The serials the payload is about, and whether there are several.
std::vector<std::string> used_serials(services::Alerts& alerts, const std::optional<std::string>& picked) {
  std::vector<std::string> serials = alerts.watched_serials();
  // A picked serial that is not watched is ignored, and the payload then covers all watched
  // robots.
  if (picked && std::find(serials.begin(), serials.end(), *picked) != serials.end()) return {*picked};
  // The list returned is never empty, which alerts_payload() relies on when it takes used.front().
  if (serials.empty()) serials.push_back("");
  return serials;
}

// Tells whether the pick really narrowed the list. With "A" watched and "C" picked, used is {"A"}:
// one serial, but not the picked one, so the answer is false and the history is not limited to a
// robot nobody chose.
bool picked_used(const std::vector<std::string>& used, const std::optional<std::string>& picked) {
  return picked && used.size() == 1 && used.front() == *picked;
}

Json active_of(services::Alerts& alerts, const std::vector<std::string>& used) {
  const bool several = used.size() > 1;
  std::vector<Json> active;
  for (const auto& serial : used) {
    auto engine = alerts.engine_for(serial);
    if (!engine) continue;
    for (Json alert : engine->active_alerts()) {
      // The robot's name is added only when several are shown; with one the field is null.
      alert["robot"] = several ? Json(alerts.robot_name(serial)) : Json(nullptr);
      active.push_back(std::move(alert));
    }
  }
  // A broken channel is no robot's, so it shows once however many robots are listed.
  for (Json notice : alerts.channel_notices()) {
    notice["robot"] = nullptr;
    active.push_back(std::move(notice));
  }
  // Notices and alerts are sorted together, after the notices were appended. The stable sort keeps
  // robots in their listed order where shown_before finds no difference.
  std::stable_sort(active.begin(), active.end(), alerts::shown_before);
  return Json(active);
}

// Prefers the stored history, which is read first, and falls back to what the engines hold in
// memory when the store has no rows or cannot be read.
Json kept_recent(Context& context, const std::vector<std::string>& used, bool picked) {
  services::Alerts& alerts = *context.services.alerts;
  const bool several = used.size() > 1;
  Json recent = Json::array();
  try {
    const storage::Serial which = picked ? storage::Serial(used.front()) : storage::Serial();
    for (const auto& row : context.store.alert_history(which, std::nullopt, std::nullopt, RECENT_LIMIT)) {
      const std::string serial = row["serial"].text_or("");
      recent.push_back({{"key", row["key"].text_or("")},
                        {"label", row["label"].text_or("")},
                        {"detail", row["detail"].text_or("")},
                        {"severity", row["severity"].text_or("")},
                        {"at", row["at"].real_or(0.0)},
                        {"clearedAt", optional_time(row["cleared_at"])},
                        {"acknowledged", !row["acknowledged_at"].is_null()},
                        {"delivered", delivered_of(row["delivered"])},
                        {"robot", several ? Json(alerts.robot_name(serial)) : Json(nullptr)}});
    }
  } catch (const std::exception& e) {
    logger()->debug("could not read the kept alerts: {}", e.what());
    // Rows read before the failure are thrown away, so the fallback below takes over instead of a
    // partial list being shown.
    recent = Json::array();
  }
  if (!recent.empty()) return recent;
  std::vector<Json> merged;
  for (const auto& serial : used) {
    auto engine = alerts.engine_for(serial);
    if (!engine) continue;
    for (Json alert : engine->recent(RECENT_LIMIT)) {
      alert["robot"] = several ? Json(alerts.robot_name(serial)) : Json(nullptr);
      merged.push_back(std::move(alert));
    }
  }
  std::stable_sort(merged.begin(), merged.end(),
                   [](const Json& a, const Json& b) { return a.value("at", 0.0) > b.value("at", 0.0); });
  // Cut only after sorting. Each engine may give up to RECENT_LIMIT alerts, so three robots can
  // bring three times as many, and the newest of them all must survive. An alert without "at"
  // counts as 0 and sorts last.
  if (merged.size() > RECENT_LIMIT) merged.resize(RECENT_LIMIT);
  return Json(merged);
}

// The token is added only when login is on, the wall asks for it and a token exists; otherwise the
// plain address is enough.
std::string wall_url(const config::Settings& s) {
  if (s.require_login && s.wall_requires_login && !s.wall_token.empty()) return "wall?token=" + s.wall_token;
  return "wall";
}

// The core the owner chose (the query, the remembered cookie, --serial), without the fallback to
// the first recorded robot: with that fallback a yard of two robots could never be shown whole.
std::optional<std::string> chosen_core(handler::Handler& h) {
  // The serial found need not be a watched one; used_serials() makes that check.
  if (auto serial = h.robot()) return serial;
  if (auto serial = h.remembered_robot()) return serial;
  return h.site().options.serial;
}

// Every engine, as the table holds them now.
Engines all_engines(Context& context) { return context.services.alerts->engines(); }

// Acknowledges one key, or passes no key at all when it is missing, null or empty. It goes to
// every engine and to the channel notices, whichever robot the page shows, and "silenced" is the
// sum: 2 from one engine and 1 notice give 3.
void ack(Context& context, handler::Handler& h) {
  const Json& body = h.body();
  std::optional<std::string> key;
  if (auto found = body.find("key"); found != body.end()) {
    std::string text = as_text(*found);
    if (!text.empty()) key = std::move(text);
  }
  int silenced = 0;
  for (const auto& [serial, engine] : all_engines(context)) silenced += engine->acknowledge(key);
  silenced += context.services.alerts->acknowledge_notices(key);
  h.send_json(200, {{"ok", true}, {"silenced", silenced}});
}

void mute(Context& context, handler::Handler& h) {
  const Json& body = h.body();
  const std::string tag = body.contains("tag") ? as_text(body["tag"]) : "";
  // Refused before the settings are touched, so an unknown code never enters the muted list.
  if (!alerts::tag_ok(tag)) {
    h.send_json(400, {{"error", "unknown fault code"}});
    return;
  }
  const bool on = body_flags::flag(body, "on", true);
  Json muted = context.settings.change([&](config::Settings& s) {
    // The list is rebuilt without the tag, which is then appended only for muting, so it occurs at
    // most once. From ["A","B"], muting "A" gives ["B","A"] and unmuting it gives ["B"].
    Json list = Json::array();
    if (s.alert_muted_codes.is_array()) {
      for (const Json& t : s.alert_muted_codes) {
        if (!(t.is_string() && t.get<std::string>() == tag)) list.push_back(t);
      }
    }
    if (on) list.push_back(tag);
    s.alert_muted_codes = list;
    return list;
  });
  const std::set<std::string> muted_tags = muted_set(muted);
  for (const auto& [serial, engine] : all_engines(context)) {
    engine->set_muted(muted_tags);
    // Muting also clears the tag's alert in each engine. Unmuting only updates the set and brings
    // nothing back here.
    if (on) engine->clear_tag(tag);
  }
  context.settings.save();
  h.send_json(200, {{"ok", true}, {"muted", muted}});
}

// Pairs the names used in the request body with their settings fields. check_switches() and
// apply_settings() both walk this table, so a switch added here is checked and stored alike;
// alerts_payload() lists its fields separately.
const std::pair<const char*, bool config::Settings::*> SWITCHES[] = {
    {"enabled", &config::Settings::alerts_enabled}, {"firmwareAlerts", &config::Settings::firmware_alerts},
    {"screen", &config::Settings::notify_screen},   {"toast", &config::Settings::notify_toast},
    {"ntfy", &config::Settings::notify_ntfy},       {"email", &config::Settings::notify_email},
    {"smtpTls", &config::Settings::smtp_tls},       {"stopIfOffMap", &config::Settings::stop_if_off_map}};

// The rule switches of the body (known rules only), each checked.
std::optional<Json> rule_switches(const Json& body) {
  // Nullopt and an empty object mean different things to apply_settings(): without a "rules"
  // object the stored rules stay, while {} replaces them with nothing. Keys that name no rule are
  // dropped silently.
  const Json& rules = member_or_null(body, "rules");
  if (!rules.is_object()) return std::nullopt;
  Json kept = Json::object();
  for (const auto& [key, value] : rules.items()) {
    if (alerts::by_key(key)) kept[key] = body_flags::as_switch(value, "rules." + key);
  }
  return kept;
}

// Refuses the whole save (400, naming the field) before anything of it is applied.
void check_switches(const Json& body) {
  // Both calls are made only for their checks, and their results are discarded. apply_settings()
  // reads the same values again once the whole body has passed.
  rule_switches(body);
  for (const auto& [key, field] : SWITCHES) body_flags::given(body, key);
}

// Writes the fields present in the body and leaves the others as they are. It runs on the live
// settings inside change(), so check_switches() must have passed first.
void apply_settings(const Json& body, config::Settings& s) {
  // Replaces the whole rule object instead of merging: a known rule left out of the body is no
  // longer stored.
  if (std::optional<Json> rules = rule_switches(body)) s.alert_rules = std::move(*rules);
  for (const auto& [key, field] : SWITCHES) {
    if (const auto on = body_flags::given(body, key)) s.*field = *on;
  }
  const std::pair<const char*, std::string config::Settings::*> texts[] = {
      {"ntfyTopic", &config::Settings::ntfy_topic},
      {"ntfyServer", &config::Settings::ntfy_server},
      {"smtpHost", &config::Settings::smtp_host},
      {"smtpUsername", &config::Settings::smtp_username},
      {"smtpTo", &config::Settings::smtp_to},
      {"smtpHelo", &config::Settings::smtp_helo},
      {"alarmSound", &config::Settings::alarm_sound_url}};
  for (const auto& [key, field] : texts) {
    // Null or blank text clears the field; only a missing key keeps the old value.
    if (body.contains(key)) s.*field = unicode::trim(as_text(body[key]));
  }
  if (body.contains("smtpPassword")) {
    const std::string password = as_text(body["smtpPassword"]);
    // Unlike the texts above, an empty password means "unchanged", so a form can be saved without
    // typing it again. It is not trimmed, since spaces can belong to it.
    if (!password.empty()) s.smtp_password = password;
  }
  if (body.contains("smtpPort")) {
    const auto port = as_number(body["smtpPort"]);
    // Takes whole numbers only: 587 and 587.0 are stored, while 587.5 or unreadable text leaves
    // the old port in place without an error.
    if (port && *port == std::floor(*port)) s.smtp_port = static_cast<std::int64_t>(*port);
  }
  if (body.contains("silenceMinutes")) {
    if (auto minutes = as_number(body["silenceMinutes"])) s.alert_silence_minutes = *minutes;
  }
  if (body.contains("batteryPercent")) {
    if (auto percent = as_number(body["batteryPercent"])) s.alert_battery_percent = *percent;
  }
  // The given times replace the stored object as a whole. Unknown keys and values that are no
  // number are left out, and the rest is clamped: with a range of 1 to 60, a value of 90 is kept
  // as 60.
  if (auto times = body.find("times"); times != body.end() && times->is_object()) {
    Json kept = Json::object();
    for (const auto& [key, value] : times->items()) {
      const alerts::TunableTime* time = alerts::tunable_time(key);
      const auto minutes = as_number(value);
      if (!time || !minutes) continue;
      kept[key] = std::clamp(*minutes, time->min, time->max);
    }
    s.alert_times = kept;
  }
}

void save_settings(Context& context, handler::Handler& h) {
  const Json& body = h.body();
  // Must come before change(), which edits the live settings: a bad switch found halfway would
  // leave the fields before it already altered.
  check_switches(body);
  // The copy returned is used for all engines, so each gets the same values even if another
  // request changes the settings meanwhile.
  const config::Settings s = context.settings.change([&](config::Settings& live) {
    apply_settings(body, live);
    return live;
  });
  const bool rules_given = body.contains("rules") && body["rules"].is_object();
  for (const auto& [serial, engine] : all_engines(context)) {
    // The rule switches are pushed only when the body carried them, while limits and times are
    // handed over at every save, changed or not.
    if (rules_given) engine->set_enabled(switches_of(s.alert_rules));
    engine->set_limits(s.alert_silence_minutes, s.alert_battery_percent);
    engine->set_times(minutes_of(s.alert_times));
  }
  context.settings.save();
  // Comes after the change, so that the rebuild can pick up new topic, server and mail fields.
  context.services.alerts->rebuild_notifier();
  h.send_json(200, {{"ok", true}});
}

void test_channels(Context& context, handler::Handler& h) {
  services::Alerts& alerts = *context.services.alerts;
  const auto deliveries = alerts.rebuild_notifier()->test();
  alerts.screen()->send("Test notification", "Alerts are working.", "info");
  Json results = Json::array();
  // Starts as true when the notifier has no deliveries to report, since the screen notice is sent
  // regardless. Otherwise one success is enough: ntfy delivered and email failed still gives "ok":
  // true, with the failure in "results".
  bool any = deliveries.empty();
  for (const auto& d : deliveries) {
    results.push_back({{"channel", d.channel}, {"ok", d.ok}, {"detail", d.detail}});
    any = any || d.ok;
  }
  h.send_json(200, {{"ok", any}, {"results", results}});
}

void simulate(Context& context, handler::Handler& h) {
  const Json& body = h.body();
  std::string severity = body.contains("severity") ? as_text(body["severity"]) : "";
  // A missing or unknown severity becomes critical instead of being refused.
  if (severity != alerts::CRITICAL && severity != alerts::WARNING && severity != alerts::INFO) {
    severity = std::string(alerts::CRITICAL);
  }
  double seconds = SIMULATE_DEFAULT_S;
  // Null and empty text count as not given and keep the default; any other value that is no number
  // is answered with 400.
  if (body.contains("seconds") && !(body["seconds"].is_null() || body["seconds"] == "")) {
    const auto given = as_number(body["seconds"]);
    if (!given) {
      h.send_json(400, {{"ok", false}, {"error", "The test alert's seconds must be a number."}});
      return;
    }
    // A timer held for days or a sentence "in -5 seconds" helps nobody.
    seconds = std::clamp(*given, SIMULATE_MIN_S, SIMULATE_MAX_S);
  }
  services::Alerts& alerts = *context.services.alerts;
  const std::vector<std::string> watched = alerts.watched_serials();
  // With no watched robot the engine for the empty serial is asked for, so a test can still run
  // where one exists.
  auto engine = alerts.engine_for(watched.empty() ? std::string() : watched.front());
  if (!engine) {
    h.send_json(503, {{"ok", false}, {"error", "The alert engine is not running."}});
    return;
  }
  // Rounded for the sentence only. A request for 20.4 seconds says "20 seconds", but the timer and
  // the reply use 20.4.
  const double whole = std::round(seconds);
  alerts::Alert alert;
  alert.key = std::string(alerts::SIMULATED);
  alert.label = "Test alert";
  alert.detail = "This is a test. Nothing is wrong with your robot. It will clear itself in " +
                 std::to_string(static_cast<long long>(whole)) + " seconds.";
  alert.severity = severity;
  alert.at = context.clock.wall();
  // The alert as returned by the engine is what gets announced and later ended, so the timer
  // refers to the one really held.
  const alerts::Alert held = engine->hold_test_alert(alert);
  alerts.screen()->send(held.label, held.detail, held.severity);
  alerts.rebuild_notifier()->send(held.label, held.detail, held.severity);
  // Started after both sends have returned. The engine and the alert are captured by value because
  // this function is long over when the timer fires.
  context.after(seconds, [engine, held] { engine->end_test_alert(held); });
  h.send_json(200, {{"ok", true}, {"seconds", seconds}, {"severity", severity}});
}

void topic_qr(Context& context, handler::Handler& h) {
  const Json& body = h.body();
  const std::string topic = unicode::trim(body.contains("topic") ? as_text(body["topic"]) : "");
  if (topic.empty()) {
    h.send_json(400, {{"ok", false}, {"message", "No topic to encode."}});
    return;
  }
  std::string server = context.settings.read([](const config::Settings& s) { return s.ntfy_server; });
  // An empty setting means the default server. Trailing slashes are then removed, so that joining
  // server and topic below puts exactly one slash between them.
  if (server.empty()) server = std::string(config::DEFAULT_NTFY_SERVER);
  while (!server.empty() && server.back() == '/') server.pop_back();
  try {
    h.send_json(200, {{"ok", true}, {"svg", qr::as_svg(server + "/" + topic, "M", 4, "#111", "#fff")}});
  } catch (const qr::QrError& e) {
    h.send_json(400, {{"ok", false}, {"message", std::string("Could not draw a code: ") + e.what()}});
  }
}

void history(Context& context, handler::Handler& h) {
  // Read outside the try block, so that an error in the request's scope or time window is not
  // turned into an empty history.
  const std::optional<std::string> core = h.scoped_serial();
  const handler::Window window = h.window();
  Json list = Json::array();
  try {
    const storage::Serial which = core ? storage::Serial(*core) : storage::Serial();
    for (const auto& row : context.store.alert_history(which, window.since, window.until, HISTORY_LIMIT)) {
      list.push_back({{"key", row["key"].text_or("")},
                      {"label", row["label"].text_or("")},
                      {"detail", row["detail"].text_or("")},
                      {"severity", row["severity"].text_or("")},
                      {"at", row["at"].real_or(0.0)},
                      {"clearedAt", optional_time(row["cleared_at"])},
                      {"acknowledgedAt", optional_time(row["acknowledged_at"])},
                      {"delivered", delivered_of(row["delivered"])},
                      {"serial", row["serial"].is_null() ? Json(nullptr) : Json(row["serial"].text_or(""))}});
    }
  } catch (const std::exception& e) {
    logger()->debug("alert history failed: {}", e.what());
    // A failed read is answered with 200 and an empty list; rows collected before the failure are
    // dropped and the cause goes to the debug log.
    list = Json::array();
  }
  h.send_json(200, {{"alerts", list}});
}

}  // namespace

Json alerts_payload(Context& context, const std::optional<std::string>& picked) {
  services::Alerts& alerts = *context.services.alerts;
  const std::vector<std::string> used = used_serials(alerts, picked);
  const bool narrowed = picked_used(used, picked);
  auto first = alerts.engine_for(used.front());
  // The first robot's snapshot is the base, or an empty object without an engine. The assignments
  // below overwrite its entries of the same name, so "active" and "recent" cover all the robots in
  // use.
  Json payload = first ? first->snapshot() : Json::object();
  payload["active"] = active_of(alerts, used);
  payload["recent"] = kept_recent(context, used, narrowed);
  payload["robots"] = used.size();
  // One copy serves all the fields below, so they describe the same moment even while a save is
  // running.
  const config::Settings s = context.settings.copy();
  const storage::QueryFn query = storage::query_fn(context.store);
  const auto seen =
      alerts::codes_seen(query, context.store.path().string(), narrowed ? picked : std::nullopt, 30.0, context.clock);
  payload["faultCodes"] = alerts::fault_code_list(seen, muted_set(s.alert_muted_codes));
  payload["enabled"] = s.alerts_enabled;
  payload["firmwareAlerts"] = s.firmware_alerts;
  payload["tunableTimes"] = tunable_times();
  payload["times"] = s.alert_times.is_object() ? s.alert_times : Json::object();
  payload["stopIfOffMap"] = s.stop_if_off_map;
  payload["requireLogin"] = s.require_login;
  payload["adminUser"] = s.admin_user;
  // Password and second factor are reported only as set or not set; the values themselves are not
  // put in here.
  payload["hasPassword"] = !s.admin_password.empty();
  payload["hasMfa"] = !s.totp_secret.empty();
  payload["recoveryLeft"] = s.recovery_hashes.is_array() ? s.recovery_hashes.size() : 0;
  payload["wallRequiresLogin"] = s.wall_requires_login;
  payload["wallUrl"] = wall_url(s);
  payload["banner"] = alerts.screen()->recent_json();
  // ntfy and email count as on only with a destination: a switch that is on with an empty topic or
  // mail host is reported as false.
  payload["channels"] = {{"screen", s.notify_screen},
                         {"toast", s.notify_toast},
                         {"ntfy", s.notify_ntfy && !s.ntfy_topic.empty()},
                         {"email", s.notify_email && !s.smtp_host.empty()}};
  const Json status = alerts.notifier()->status();
  // Reading a missing key of a const Json with [] is undefined, hence the contains() checks; a
  // status without the key gives an empty array.
  payload["delivery"] = status.contains("lastDelivery") ? status["lastDelivery"] : Json::array();
  payload["broken"] = status.contains("broken") ? status["broken"] : Json::array();
  return payload;
}

// The returned timer keeps references to owner and clock, so both must outlive it and the tasks it
// starts. A sleep cut short by the stop token returns false, and then `fire` is not called.
Timer clock_timer(OneShots& owner, Clock& clock) {
  return [&owner, &clock](double seconds, std::function<void()> fire) {
    owner.start("alert-timer", [&clock, seconds, fire = std::move(fire)](std::stop_token stop) {
      if (clock.sleep_for(seconds, stop)) fire();
    });
  };
}

// The branches hold a reference to the context, which must therefore outlive the table. Calling
// this twice on one table throws, as the first route is already taken.
void register_routes(routes::Table& table, Context& context) {
  table.get("/api/alerts",
            [&context](handler::Handler& h) { h.send_json(200, alerts_payload(context, chosen_core(h))); });
  table.get("/api/alerts/history", [&context](handler::Handler& h) { history(context, h); });
  table.post(
      "/api/alerts/ack", [&context](handler::Handler& h) { ack(context, h); }, routes::JSON_BODY_CAP,
      routes::Access::wall);
  table.post("/api/alerts/mute", [&context](handler::Handler& h) { mute(context, h); });
  table.post("/api/alerts/settings", [&context](handler::Handler& h) { save_settings(context, h); });
  table.post("/api/alerts/test", [&context](handler::Handler& h) { test_channels(context, h); });
  table.post("/api/alerts/simulate", [&context](handler::Handler& h) { simulate(context, h); });
  table.post("/api/alerts/new-topic", [](handler::Handler& h) { h.send_json(200, {{"topic", notify::new_topic()}}); });
  table.post("/api/alerts/topic-qr", [&context](handler::Handler& h) { topic_qr(context, h); });
}

}  // namespace corvale::alert_routes
