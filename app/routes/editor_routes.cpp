// What the map editor's routes share, and the read routes: account state, the robot's map,
// job state, the robot's place, and the area, pathway and patrol-line settings.
#include "app/routes/editor_routes.h"

#include <algorithm>
#include <cmath>

#include "app/base/log.h"
#include "app/base/unicode.h"
#include "app/routes/editor_parts.h"
#include "app/web/gates.h"
#include "terrasculpt/shape_types.h"
#include "terrasculpt/whole_numbers.h"

namespace corvale::editor_routes {
namespace parts {

namespace {

// A serial sent as a number or null counts as not given, so target() then falls back to the first
// watched robot instead of failing.
std::optional<std::string> editor_text_of(const Json& value) {
  if (!value.is_string()) return std::nullopt;
  return value.get<std::string>();
}

}  // namespace

// The query wins over the body even for a POST, and the body is read only when the query has no
// serial at all. A serial outside the watched list is replaced without an error: with A and B
// watched, asking for C acts on A.
std::string target(Handler& h, Context& context) {
  std::optional<std::string> asked = h.query("serial");
  if (!asked && h.request().method == "POST") asked = editor_text_of(member_or_null(h.body(), "serial"));
  const std::vector<std::string> watched = context.watched();
  if (asked && std::find(watched.begin(), watched.end(), *asked) != watched.end()) return *asked;
  return watched.empty() ? std::string() : watched.front();
}

// Failures of the session or of the work are not handled here; answer() is where they become text
// for the page.
Json call(Context& context, const std::string& serial, const EditorWork& work) {
  return context.services.map_editing->ask(serial, work);
}

bool answer(Handler& h, Context& context, const std::string& serial, std::string_view key, const EditorWork& work) {
  Json result;
  try {
    // Only the session call sits inside the try. The success answer is sent after it, so a failure
    // while sending is not caught here and followed by a second answer.
    result = call(context, serial, work);
  } catch (const std::exception& e) {
    h.send_json(200, {{"error", unicode::prefix(e.what(), ERROR_CHARS)}});
    return false;
  }
  h.send_json(200, {{key, std::move(result)}});
  return true;
}

std::optional<std::string> write_refusal(Context& context, const std::string& serial) {
  // An empty serial means no robot is watched; the guard gets it as absent rather than as a robot
  // with an empty name.
  const std::optional<std::string> core = serial.empty() ? std::nullopt : std::optional(serial);
  const std::optional<gates::JobView> view = gates::plan_edit_jobstate(context.query, core, context.clock.wall());
  if (!view) return std::nullopt;
  // A running job is told before an unreadable state, so the page gets the more definite reason
  // when the view carries both.
  if (view->running) return std::string(WORKING_SENTENCE);
  if (view->unknown) return *view->unknown;
  return std::nullopt;
}

// The first check answers without opening the session. The second runs inside the work, and its
// throw comes before work(editor), so the map call is skipped and answer() reports the sentence as
// an ordinary error.
void write(Handler& h, Context& context, std::string_view key, const EditorWork& work) {
  const std::string serial = target(h, context);
  if (std::optional<std::string> refusal = write_refusal(context, serial)) {
    h.send_json(200, {{"error", *refusal}});
    return;
  }
  // A plan may have started while this write waited for the session's lock.
  const bool done = answer(h, context, serial, key, [&](terrasculpt::Editor& editor) {
    if (std::optional<std::string> refusal = write_refusal(context, serial)) throw Refused(*refusal);
    return work(editor);
  });
  // The page has its answer before the re-sync is asked for. A failed or refused write asks for
  // none, and neither does one without a serial, since there is no stored map to name.
  if (done && !serial.empty()) context.resync(serial);
}

Json retained(Context& context, const std::string& serial) {
  // The lambda returns a copy, so the marks stay usable after the settings read has ended. A robot
  // without marks gives an empty object, in which kept() finds nothing.
  return context.settings.read([&serial](const config::Settings& s) {
    const Json& marks = member_or_null(s.retained_backups, serial);
    return marks.is_object() ? marks : Json::object();
  });
}

// A string id is used as it is, because dump() would put quotes around it. The number 12 and the
// string "12" therefore share the key 12.
std::string id_key(const Json& id) {
  if (id.is_string()) return id.get<std::string>();
  return id.dump();
}

// The id alone is not enough, as a mark must not pass to another backup under the same id. A mark
// with timestamp 100 under key 7 does not hold for backup 7 with timestamp 200.
bool kept(const Json& marks, const Json& backup) {
  const Json& mark = member_or_null(marks, id_key(member_or_null(backup, "id")));
  return mark.is_object() && member_or_null(mark, "timestamp") == member_or_null(backup, "timestamp");
}

// Only a ValueError becomes absent; other exceptions reach the caller. The settings reads and
// saves turn absent into 0, so to them a bad id and a 0 look alike.
std::optional<std::int64_t> whole(const Json& value) {
  try {
    return terrasculpt::whole_number(value, "id");
  } catch (const ValueError&) {
    return std::nullopt;
  }
}

}  // namespace parts

namespace {

using parts::Handler;

// The index is the recorded head type, so the order must not change: 2 gives "blower", and both 3
// and 5 give "mower". The array's size is also the upper bound that attached_head() checks
// against.
constexpr std::array<std::string_view, 6> HEAD_KEYS = {"", "snow", "blower", "mower", "sam", "mower"};

// The head key of the serial's newest recorded non-zero head type, or null.
Json attached_head(Context& context, const std::string& serial) {
  try {
    // Rows with a null or zero head are passed over, so an older sample can still name the head
    // when the newest ones carry none.
    const sqlite::Rows rows = context.query(
        "SELECT head_type FROM samples WHERE serial IS ? AND head_type IS NOT NULL AND head_type != 0 "
        "ORDER BY ts DESC LIMIT 1",
        sqlite::Params{serial});
    if (rows.empty()) return nullptr;
    const std::optional<double> code = rows[0]["head_type"].real();
    // The code is checked while still a double, before it becomes an index: 2.0 gives "blower",
    // while 2.5, 0, 6 and NaN give null.
    if (!code || *code != std::trunc(*code) || *code < 1 || *code >= HEAD_KEYS.size()) return nullptr;
    return std::string(HEAD_KEYS[static_cast<std::size_t>(*code)]);
  } catch (const std::exception& e) {
    log::named<"editor-routes">()->debug("could not read the attached head of {}: {}", serial, e.what());
    return nullptr;
  }
}

// Everything here comes from the settings and the recording, not from the editor session, so the
// page can show its robots before anyone has signed in.
void editor_status(Handler& h, Context& context) {
  // Both values are taken in one read, so the sign-in flag and the email belong to the same state
  // of the settings.
  const auto [signed_in, email] =
      context.settings.read([](const config::Settings& s) { return std::pair(s.has_account(), s.yarbo_email); });
  const std::vector<std::string> watched = context.watched();
  Json cores = Json::array();
  for (const std::string& serial : watched) {
    // A robot without a name, or one missing from the settings, is shown by its serial.
    const std::string name = context.settings.read([&serial](const config::Settings& s) {
      for (const config::Robot& robot : s.robots) {
        if (robot.serial == serial && !robot.name.empty()) return robot.name;
      }
      return serial;
    });
    cores.push_back({{"serial", serial}, {"name", name}, {"attached", attached_head(context, serial)}});
  }
  h.send_json(200, {{"signedIn", signed_in},
                    {"email", email},
                    {"cores", std::move(cores)},
                    {"serial", watched.empty() ? Json(nullptr) : Json(watched.front())},
                    {"types", terrasculpt::shape_types_json()}});
}

// The loop goes over FIELDS and not over the readings, so the page finds each field even when it
// has no value. That lets the failure answer pass an empty set and keep the same shape.
Json job_values(const jobstate::Values& values) {
  Json out = Json::object();
  for (std::string_view field : jobstate::FIELDS) {
    auto it = values.find(field);
    out[std::string(field)] = it != values.end() && it->second ? Json(*it->second) : Json(nullptr);
  }
  return out;
}

void jobstate_route(Handler& h, Context& context) {
  const std::string serial = parts::target(h, context);
  const storage::Serial core = serial.empty() ? storage::Serial() : storage::Serial(serial);
  const Json serial_json = serial.empty() ? Json(nullptr) : Json(serial);
  try {
    const jobstate::Readings found = jobstate::readings(context.query, core, context.clock.wall());
    const jobstate::JobState state = jobstate::assess(found.values, found.ages);
    // Under the default rounding mode halves go to the even second: 2.5 becomes 2 and 3.5 becomes
    // 4. An absent age stays null rather than 0, which would read as just heard.
    const Json fresh =
        state.fresh_seconds ? Json(static_cast<std::int64_t>(std::nearbyint(*state.fresh_seconds))) : Json(nullptr);
    h.send_json(200, {{"active", state.active},
                      {"reasons", state.reasons},
                      {"stale", state.stale},
                      {"idleNow", state.idle_now},
                      {"freshSeconds", fresh},
                      {"serial", serial_json},
                      {"values", job_values(found.values)}});
  } catch (const std::exception& e) {
    // The writes refuse while the state cannot be read; the page is told the same.
    log::named<"editor-routes">()->warn("could not read the job state: {}", e.what());
    // The keys match those of the normal answer; a key added there belongs here too.
    h.send_json(200, {{"active", true},
                      {"reasons", Json::array({gates::JOB_UNKNOWN_SENTENCE})},
                      {"stale", true},
                      {"idleNow", false},
                      {"freshSeconds", nullptr},
                      {"serial", serial_json},
                      {"values", job_values({})}});
  }
}

void robot_route(Handler& h, Context& context) {
  const std::string serial = parts::target(h, context);
  const storage::Serial core = serial.empty() ? storage::Serial() : storage::Serial(serial);
  try {
    h.send_json(200, jobstate::where(context.query, core, context.clock.wall()));
  } catch (const std::exception& e) {
    log::named<"editor-routes">()->warn("could not read the robot's place: {}", e.what());
    // Here a failed read only hides the robot on the map, while a failed job state read has to
    // count as active.
    h.send_json(200, {{"available", false}, {"serial", serial.empty() ? Json(nullptr) : Json(serial)}});
  }
}

// The query's id as a whole number, 0 when it is not one.
Json editor_query_id(Handler& h) {
  const std::optional<std::string> id = h.query("id");
  // The query holds text, so whole() is given a JSON string. A missing id becomes 0 as well, and
  // the read still goes ahead with it, unlike the settings saves, which stop at an id of 0 or
  // less.
  return id ? parts::whole(Json(*id)).value_or(0) : 0;
}

// The default is the same as in the settings saves, so a read and a save that both leave out the
// head concern the same one.
std::string editor_query_head(Handler& h) { return h.query("head").value_or("mower"); }

}  // namespace

namespace parts {

// The handlers hold the context by reference and use it on each request. Routes that need the
// robot's own data go through answer(); the others send what the recording or the context's
// callbacks give.
void register_reads(routes::Table& table, Context& context) {
  table.get("/api/terrasculpt/status", [&context](Handler& h) { editor_status(h, context); });
  table.get("/api/terrasculpt/map", [&context](Handler& h) {
    answer(h, context, target(h, context), "map", [](terrasculpt::Editor& editor) { return editor.get_map(); });
  });
  table.get("/api/terrasculpt/jobstate", [&context](Handler& h) { jobstate_route(h, context); });
  table.get("/api/terrasculpt/robot", [&context](Handler& h) { robot_route(h, context); });
  // This route and the aerial one have no catch of their own, because both callbacks promise not
  // to throw.
  table.get("/api/terrasculpt/trouble",
            [&context](Handler& h) { h.send_json(200, context.trouble(target(h, context))); });
  table.get("/api/terrasculpt/aerial",
            [&context](Handler& h) { h.send_json(200, context.aerial(target(h, context))); });
  table.get("/api/terrasculpt/area-params", [&context](Handler& h) {
    const Json id = editor_query_id(h);
    const std::string head = editor_query_head(h);
    answer(h, context, target(h, context), "params",
           [&](terrasculpt::Editor& editor) { return editor.read_area_params(id, head); });
  });
  table.get("/api/terrasculpt/pathway-params", [&context](Handler& h) {
    const Json id = editor_query_id(h);
    const std::string head = editor_query_head(h);
    answer(h, context, target(h, context), "params",
           [&](terrasculpt::Editor& editor) { return editor.read_pathway_params(id, head); });
  });
  table.get("/api/terrasculpt/sidewalk-params", [&context](Handler& h) {
    const Json id = editor_query_id(h);
    answer(h, context, target(h, context), "params",
           [&](terrasculpt::Editor& editor) { return editor.read_sidewalk_params(id); });
  });
}

}  // namespace parts

// The number n is passed through as the caller counts it, and units affects only the sentence, not
// x and y.
Json spot_in_frame(const trouble::Spot& spot, const analysis::FrameFit& fit, int n, std::string_view units) {
  const analysis::RobotPoint at = fit.to_robot(spot.east, spot.north);
  return Json{{"n", n},
              {"x", at.x},
              {"y", at.y},
              {"category", spot.category()},
              {"sentence", spot.sentence(units)},
              {"area", spot.area ? Json(*spot.area) : Json(nullptr)}};
}

void register_routes(routes::Table& table, Context& context) {
  parts::register_reads(table, context);
  parts::register_writes(table, context);
  parts::register_backups(table, context);
}

}  // namespace corvale::editor_routes
