/*
 * Serves the robot's plans and the local vault of copies, taking the robot's own list as the proof
 * of what was saved. A save or delete passes its checks on switches, robot, account and running
 * job, reads the plans, files them in the vault, sends the change and reads the plans again; that
 * second read, not the robot's reply, decides success. Restoring a copy follows the same pattern
 * of write, read back and compare. The handlers keep no state between requests: settings, vault,
 * plans cache and editing session are all reached through the Context.
 */
#include "app/routes/robot_plan_routes.h"

#include <algorithm>
#include <set>

#include "app/base/log.h"
#include "app/base/num_text.h"
#include "app/base/unicode.h"
#include "app/robot/plan_rules.h"
#include "app/routes/body_flags.h"
#include "app/schedule/planvault.h"
#include "app/web/gates.h"
#include "app/web/handler.h"
#include "stripeway/feedback_paths.h"
#include "terrasculpt/terrasculptor.h"

namespace corvale::robot_plan_routes {
namespace {

using handler::Handler;

log::Logger plans_log() { return log::named<"plans">(); }

std::optional<std::string> text_of(const Json& value) {
  if (!value.is_string()) return std::nullopt;
  return value.get<std::string>();
}

// A whole number of a body or query value: an integer, a real cut to its integer part, or a
// numeral; absent otherwise.
std::optional<std::int64_t> whole(const Json& value) {
  // A boolean, null, array or object passes none of these tests and gives absent, so a switch sent
  // where an id belongs is not taken for 1. A real such as 3.9 gives 3, and the text " 12 " gives
  // 12 after trimming.
  if (value.is_number_integer()) return value.get<std::int64_t>();
  if (value.is_number_float()) return num_text::truncate_to_integer(value.get<double>());
  if (value.is_string()) return num_text::parse_integer(unicode::trim(value.get<std::string>()));
  return std::nullopt;
}

// The robot a GET is about: the active one with the asked serial, else the first active one.
std::optional<config::Robot> robot_or_first(const config::Settings& settings,
                                            const std::optional<std::string>& serial) {
  // An unmatched serial is no error here: with A and B active, asking for C gives A. That suits a
  // page that only reads; writes go through robot_named, which gives absent instead.
  const std::vector<config::Robot> active = settings.active_robots();
  if (serial) {
    for (const config::Robot& robot : active) {
      if (robot.serial == *serial) return robot;
    }
  }
  if (active.empty()) return std::nullopt;
  return active.front();
}

// Runs `fn` with the Editor of the robot's map-editing session and hands back its result by value.
// Trouble on the way surfaces as an exception, so callers wrap it in a try and turn the text into
// their own answer.
template <class Fn>
auto on_robot(Context& context, const config::Robot& robot, Fn&& fn) {
  return context.services.map_editing->ask(robot.serial, std::forward<Fn>(fn));
}

std::filesystem::path vault(Context& context) { return context.glue.plans_backup_path(); }

// The robot's programs as the settings keep them.
Json programs_of(Context& context, const std::string& serial) {
  Json programs = Json::array();
  // The lambda returns the list by value, so the loop walks a copy and not the live settings.
  for (const Json& record : context.settings.read([](const config::Settings& s) { return s.schedule_programs; })) {
    if (!record.is_object()) continue;
    // A record without a text serial counts as "", so it matches only a robot that has no serial
    // itself.
    if (text_of(member_or_null(record, "serial")).value_or("") == serial) programs.push_back(record);
  }
  return programs;
}

// Keeps only the objects of an answer, so the code after it can read members without testing each
// entry: [{...}, null, 5] becomes a list of one. An answer that is not an array becomes an empty
// list, not an error.
Json plan_list(const Json& answer) {
  Json plans = Json::array();
  if (!answer.is_array()) return plans;
  for (const Json& plan : answer) {
    if (plan.is_object()) plans.push_back(plan);
  }
  return plans;
}

// ---- reads ----

void plans_route(Handler& h, Context& context) {
  const std::optional<config::Robot> robot = robot_or_first(context.settings.copy(), h.query("serial"));
  if (!robot) {
    h.send_json(200, {{"plans", Json::array()}, {"error", NO_ROBOT_CONFIGURED}});
    return;
  }
  try {
    // The live read may throw; the page then still gets a `plans` array, empty, beside the error
    // text cut to REFUSAL_CHARS.
    const Json plans = plan_list(context.robot_plans(robot->serial));
    h.send_json(200, {{"plans", plan::by_name(plans)}, {"serial", robot->serial}});
  } catch (const std::exception& e) {
    h.send_json(200, {{"plans", Json::array()}, {"error", unicode::prefix(e.what(), REFUSAL_CHARS)}});
  }
}

void areas_route(Handler& h, Context& context) {
  const std::optional<config::Robot> robot = robot_or_first(context.settings.copy(), h.query("serial"));
  Json areas = Json::array();
  try {
    const std::optional<storage::MapSnapshot> stored =
        context.store.latest_map(robot ? storage::Serial(robot->serial) : storage::Serial());
    // The areas come from the last stored map, so the robot need not be awake. With no map the
    // answer has no `fetchedAt`, which tells it apart from a map that has no areas.
    if (!stored) {
      h.send_json(200, {{"areas", areas}});
      return;
    }
    const Json& list = member_or_null(stored->map, "areas");
    for (const Json& area : list.is_array() ? list : Json::array()) {
      if (!area.is_object()) continue;
      const std::optional<std::int64_t> id = whole(member_or_null(area, "id"));
      // A plan refers to areas by number, so one without a usable id could not be chosen and is
      // left out.
      if (!id) continue;
      const std::string name = plan::clean_name(member_or_null(area, "name"));
      // A blank name falls back to the id: area 4 is listed as "Area 4".
      areas.push_back({{"id", *id},
                       {"name", name.empty() ? "Area " + std::to_string(*id) : name},
                       {"size", member_or_null(area, "area")}});
    }
    h.send_json(200, {{"areas", plan::by_name(areas)}, {"fetchedAt", stored->ts}});
  } catch (const std::exception& e) {
    plans_log()->debug("could not list the areas: {}", e.what());
    h.send_json(200, {{"areas", Json::array()}});
  }
}

// Reduces a vault copy to what the page lists. An unnamed copy gets an explicit null, so the
// `name` key is present either way.
Json snapshot_for_page(const planvault::Snapshot& snapshot) {
  Json plans = Json::array();
  for (const planvault::Plan& plan : snapshot.plans) {
    plans.push_back({{"id", plan.id}, {"name", plan.name}, {"areaIds", plan.area_ids}});
  }
  return Json{{"id", snapshot.id},
              {"name", snapshot.name ? Json(*snapshot.name) : Json(nullptr)},
              {"at", snapshot.at},
              {"count", snapshot.count},
              {"plans", std::move(plans)}};
}

void backups_route(Handler& h, Context& context) {
  const std::optional<config::Robot> robot = robot_or_first(context.settings.copy(), h.query("robot"));
  const std::string serial = robot ? robot->serial : std::string();
  Json snapshots = Json::array();
  for (const planvault::Snapshot& snapshot : planvault::load(vault(context))) {
    // The vault file holds the copies of every robot. Filtering comes before the limit, so another
    // robot's copies do not use up the SNAPSHOTS_SHOWN places.
    if (snapshot.serial != serial) continue;
    if (snapshots.size() >= SNAPSHOTS_SHOWN) break;
    snapshots.push_back(snapshot_for_page(snapshot));
  }
  // With no active robot the serial is answered as null, although "" was used for the search.
  h.send_json(200, {{"serial", robot ? Json(serial) : Json(nullptr)},
                    {"lost", context.glue.plans_lost(robot)},
                    {"snapshots", std::move(snapshots)}});
}

// ---- the checked write ----

struct Write {
  config::Robot robot;
  // 0 stands for a plan still to be created; send_change puts the new number here before it
  // writes, and the read-back looks for that number.
  std::int64_t id = 0;
  bool deleting = false;
  bool force = false;  // a delete of a plan that programs use
};

// Answers the refusal and gives absent, or the robot the write may go to.
std::optional<config::Robot> writable_robot(Handler& h, Context& context) {
  const std::optional<config::Robot> robot =
      robot_named(context.settings.copy(), text_of(member_or_null(h.body(), "serial")));
  if (!robot) {
    h.send_json(200, {{"error", NO_ROBOT}});
    return std::nullopt;
  }
  return robot;
}

// Absent means the plans may be edited. A running job refuses with WORKING; otherwise `unknown`
// passes through, which holds a sentence when the job state could not be told. No view at all is
// no obstacle.
std::optional<std::string> job_refusal(Context& context, const config::Robot& robot) {
  const std::optional<std::string> core = robot.serial.empty() ? std::nullopt : std::optional(robot.serial);
  const std::optional<gates::JobView> view = gates::plan_edit_jobstate(context.query, core, context.clock.wall());
  if (!view) return std::nullopt;
  if (view->running) return std::string(WORKING);
  return view->unknown;
}

// Empty both when no map is stored and when the map has no mower areas. send_change answers NO_MAP
// in either case, because it could not check the areas of a plan.
std::set<std::int64_t> stored_area_ids(Context& context, const std::string& serial) {
  const std::optional<storage::MapSnapshot> stored = context.store.latest_map(storage::Serial(serial));
  if (!stored) return {};
  const std::vector<std::int64_t> ids = stripeway::mower_area_ids(stored->map);
  return {ids.begin(), ids.end()};
}

std::string program_list(const std::vector<std::string>& names) {
  std::string joined;
  for (const std::string& name : names) joined += (joined.empty() ? "" : ", ") + name;
  return joined;
}

// The plan as it must read back after a save: id, name, areas and order flag all as sent.
bool landed(const Json& sent, const Json& after, bool deleting, std::int64_t id) {
  const std::vector<planvault::Plan> now = planvault::normalise(after);
  const auto found = std::find_if(now.begin(), now.end(), [id](const planvault::Plan& p) { return p.id == id; });
  // For a delete only the absence of the id counts; `sent` was never filled and is not looked at.
  if (deleting) return found == now.end();
  return found != now.end() && planvault::verify(Json::array({sent}), after).complete();
}

// Finds the plan as the robot lists it, or null. send_change also runs it on the list read before
// the write, to learn whether a plan to delete exists. An entry without a usable id gives absent
// from `whole`, which never equals a number.
Json landed_plan(const Json& after, std::int64_t id) {
  for (const Json& plan : after) {
    if (whole(member_or_null(plan, "id")) == id) return plan;
  }
  return nullptr;
}

// Steps 5 and 6: sends the delete or save; the robot's refusal, if any, for the read-back to
// explain. Answers a validation refusal itself and gives absent then.
std::optional<std::string> send_change(Handler& h, Context& context, Write& write, const Json& before, Json& sent,
                                       bool& answered) {
  const Json& body = h.body();
  std::string refusal;
  if (write.deleting) {
    // Without this test, deleting a plan that was already gone would pass the read-back, since the
    // id is missing from the later list too.
    if (!landed_plan(before, write.id).is_object()) {
      h.send_json(200, {{"error", NOT_ON_ROBOT}});
      answered = true;
      return std::nullopt;
    }
    const std::vector<std::string> users = plan::programs_using(write.id, programs_of(context, write.robot.serial));
    // The first delete of a plan in use only reports the programs; the page repeats the request
    // with `force` set to go through with it.
    if (!users.empty() && !write.force) {
      h.send_json(200, {{"error", "That plan is used by " + program_list(users) + ". Take it out of " +
                                      (users.size() == 1 ? "that program" : "those programs") +
                                      " first, or press delete again to remove it anyway."},
                        {"usedBy", users}});
      answered = true;
      return std::nullopt;
    }
    try {
      const Json reply = on_robot(context, write.robot,
                                  [&](terrasculpt::Editor& editor) { return editor.delete_plan(write.id, before); });
      plans_log()->info("del_plan {}: robot replied {}", write.id, unicode::prefix(reply.dump(), 300));
    } catch (const std::exception& e) {
      // An exception here does not end the request. The reply may have been lost after the robot
      // took the change, so the text is only kept, and the read-back decides.
      refusal = unicode::prefix(e.what(), REFUSAL_CHARS);
      plans_log()->warn("del_plan {}: {}", write.id, refusal);
    }
    // The empty string means the robot raised no error, while absent goes with `answered`, when
    // the response has already been sent.
    return refusal;
  }
  // Areas are needed for a save alone, so a delete works without a stored map.
  const std::set<std::int64_t> areas = stored_area_ids(context, write.robot.serial);
  if (areas.empty()) {
    h.send_json(200, {{"error", NO_MAP}});
    answered = true;
    return std::nullopt;
  }
  try {
    // The body is checked against the known areas and the plans just read. An id of 0 is passed as
    // absent, which marks the plan as new.
    sent = plan::validate(body, areas, before, write.id ? std::optional<Json>(write.id) : std::nullopt);
  } catch (const plan::PlanRefused& refused) {
    h.send_json(200, {{"error", refused.what()}});
    answered = true;
    return std::nullopt;
  }
  // The number is chosen only once the plan has passed validation, and from the same `before` list
  // that is sent along with the save.
  if (!write.id) write.id = terrasculpt::Terrasculptor::next_plan_id(before);
  // The id is set first and the validated fields are laid over it. `sent` has to carry the id,
  // because `landed` compares this very record with the robot's list.
  Json record{{"id", write.id}};
  record.update(sent);
  sent = record;
  try {
    const Json reply =
        on_robot(context, write.robot, [&](terrasculpt::Editor& editor) { return editor.save_plan(sent, before); });
    plans_log()->info("save_plan {}: robot replied {}", write.id, unicode::prefix(reply.dump(), 300));
  } catch (const std::exception& e) {
    refusal = unicode::prefix(e.what(), REFUSAL_CHARS);
    plans_log()->warn("save_plan {}: {}", write.id, refusal);
  }
  return refusal;
}

void checked_write(Handler& h, Context& context, bool deleting) {
  // The switches first: a malformed one refuses the request before the robot is asked anything.
  const bool force = deleting && body_flags::flag(h.body(), "force");
  // Called only for its refusal of a malformed value; plan::validate reads the body itself later.
  if (!deleting) body_flags::given(h.body(), "enable_self_order");
  std::optional<config::Robot> robot = writable_robot(h, context);
  if (!robot) return;
  if (!context.settings.read([](const config::Settings& s) { return s.has_account(); })) {
    h.send_json(200, {{"error", SIGN_IN_FIRST}});
    return;
  }
  if (std::optional<std::string> refusal = job_refusal(context, *robot)) {
    h.send_json(200, {{"error", *refusal}});
    return;
  }
  // A missing or unreadable id becomes 0: a new plan for a save, and for a delete an id that is
  // looked up like any other.
  Write write{*robot, whole(member_or_null(h.body(), "id")).value_or(0), deleting, force};
  Json before;
  try {
    // This one list serves the vault copy, the test that a plan to delete exists, the validation
    // and the choice of a new id. If it cannot be read the request ends here, with nothing sent to
    // the robot.
    before = plan_list(on_robot(context, *robot, [](terrasculpt::Editor& editor) { return editor.read_plans(); }));
  } catch (const std::exception& e) {
    h.send_json(200, {{"error", "Could not reach your Yarbo: " + unicode::prefix(e.what(), REACH_CHARS)}});
    return;
  }
  try {
    // The copy has to be taken before the change, or it would hold the new state. Failing to keep
    // it is only logged and does not stop the edit.
    planvault::record(vault(context), robot->serial, before, std::string(planvault::BEFORE_EDITING),
                      context.clock.wall());
  } catch (const std::exception& e) {
    plans_log()->debug("could not keep a copy before editing plans: {}", e.what());
  }
  Json sent;
  bool answered = false;
  const std::optional<std::string> refusal = send_change(h, context, write, before, sent, answered);
  // send_change has already responded in this case; going on would send a second response.
  if (answered) return;
  Json after;
  try {
    // A failure at this point is worded differently from the first read, because the change has
    // gone out and may well have been taken.
    after = plan_list(on_robot(context, *robot, [](terrasculpt::Editor& editor) { return editor.read_plans(); }));
  } catch (const std::exception& e) {
    h.send_json(200,
                {{"error", "The change was sent but could not be checked: " + unicode::prefix(e.what(), REACH_CHARS)}});
    return;
  }
  // Success depends on the list alone. If the save timed out but the plan reads back as sent, the
  // answer is ok; if the robot replied without error but the plan differs, it is a refusal,
  // explained by the robot's text when there is one.
  if (!landed(sent, after, deleting, write.id)) {
    plans_log()->warn("plan {} write not taken: {}", write.id,
                      refusal && !refusal->empty() ? *refusal : "no error from the robot");
    h.send_json(200, {{"error", plan::write_not_taken(deleting, refusal.value_or(""))}});
    return;
  }
  const Json fresh = context.glue.plans(*robot, 0.0);
  // An empty list from the glue is not believed when the read-back has just shown plans; the page
  // then gets the read-back list instead of losing its plans.
  const Json listed = fresh.empty() && !after.empty() ? after : fresh;
  h.send_json(200, {{"ok", true},
                    {"id", write.id},
                    {"plan", deleting ? Json(nullptr) : landed_plan(after, write.id)},
                    {"plans", plan::by_name(listed)}});
}

// ---- the copies ----

void backup_route(Handler& h, Context& context) {
  std::optional<config::Robot> robot = writable_robot(h, context);
  if (!robot) return;
  const scheduler_glue::Glue::PlanList read = context.glue.plan_list(*robot, 0.0);
  // An empty list may only mean that the robot did not answer, so it is refused and not stored as
  // a copy.
  if (read.plans.empty()) {
    h.send_json(200, {{"error", NOTHING_READ}});
    return;
  }
  const std::string name = unicode::trim(text_of(member_or_null(h.body(), "name")).value_or(""));
  std::optional<planvault::Snapshot> saved;
  try {
    // A name of blanks was trimmed to "" and is passed as absent, so the copy counts as unnamed.
    saved = planvault::record(vault(context), robot->serial, read.plans,
                              name.empty() ? std::nullopt : std::optional(name), context.clock.wall());
  } catch (const std::exception& e) {
    h.send_json(200, {{"error", unicode::prefix(e.what(), REFUSAL_CHARS)}});
    return;
  }
  // The time as JSON straight away: gcc 12 takes an optional<double> built here for uninitialised.
  Json at = nullptr;
  // When no new copy was made, the page is told the time of the newest one kept, with `unchanged`
  // true; if there is none either, `at` stays null.
  if (saved) {
    at = saved->at;
  } else if (std::optional<planvault::Snapshot> kept = planvault::newest(vault(context), robot->serial)) {
    at = kept->at;
  }
  h.send_json(200, {{"saved", saved.has_value()},
                    {"count", read.plans.size()},
                    {"at", at},
                    {"unchanged", !saved},
                    {"plans", read.plans},
                    {"answered", read.answered},
                    {"listAt", read.at > 0 ? Json(read.at) : Json(nullptr)}});
}

void rename_copy_route(Handler& h, Context& context) {
  const std::string id = text_of(member_or_null(h.body(), "id")).value_or("");
  const std::string name = unicode::trim(text_of(member_or_null(h.body(), "name")).value_or(""));
  bool ok = false;
  try {
    // A missing id never reaches the vault. That, an unknown copy and a failed write all come back
    // as ok false; only an exception is logged.
    ok = !id.empty() && planvault::rename(vault(context), id, name);
  } catch (const std::exception& e) {
    plans_log()->warn("could not rename a saved copy: {}", e.what());
  }
  h.send_json(200, {{"ok", ok}});
}

void delete_copy_route(Handler& h, Context& context) {
  const std::string id = text_of(member_or_null(h.body(), "id")).value_or("");
  bool ok = false;
  try {
    // No robot is named here: the copy's id alone picks it out of the vault, whichever robot it
    // came from.
    ok = !id.empty() && planvault::delete_snapshot(vault(context), id);
  } catch (const std::exception& e) {
    plans_log()->warn("could not delete a saved copy: {}", e.what());
  }
  h.send_json(200, {{"ok", ok}});
}

// The snapshot a restore writes from, or absent after answering why not.
std::optional<planvault::Snapshot> snapshot_to_restore(Handler& h, Context& context, const config::Robot& robot) {
  const std::optional<std::string> id = text_of(member_or_null(h.body(), "id"));
  std::optional<planvault::Snapshot> snapshot;
  // A copy asked for by id must exist and belong to this robot, since plan and area numbers have
  // no meaning on another. It is never replaced by the newest copy, which is used only when no id
  // is given.
  if (id && !id->empty()) {
    snapshot = planvault::by_id(vault(context), *id);
    if (!snapshot) {
      h.send_json(200, {{"error", COPY_GONE}});
      return std::nullopt;
    }
    if (snapshot->serial != robot.serial) {
      h.send_json(200, {{"error", OTHER_ROBOTS_COPY}});
      return std::nullopt;
    }
  } else {
    snapshot = planvault::newest(vault(context), robot.serial, true);
  }
  if (!snapshot || snapshot->plans.empty()) {
    h.send_json(200, {{"error", NO_COPY}});
    return std::nullopt;
  }
  const Json& wanted_ids = member_or_null(h.body(), "ids");
  // Narrows the restore to the plans picked on the page: from plans 1, 2 and 3 with ids [1, "3",
  // null], plans 1 and 3 stay. Without an array the whole copy is kept. Only this local snapshot
  // is trimmed, the one in the vault keeps its plans.
  if (wanted_ids.is_array()) {
    std::set<std::int64_t> keep;
    for (const Json& entry : wanted_ids) {
      if (std::optional<std::int64_t> plan_id = whole(entry)) keep.insert(*plan_id);
    }
    std::erase_if(snapshot->plans, [&keep](const planvault::Plan& plan) { return !keep.contains(plan.id); });
  }
  return snapshot;
}

void restore_route(Handler& h, Context& context) {
  std::optional<config::Robot> robot = writable_robot(h, context);
  if (!robot) return;
  const std::optional<planvault::Snapshot> snapshot = snapshot_to_restore(h, context, *robot);
  if (!snapshot) return;
  Json wanted = Json::array();
  for (const planvault::Plan& plan : snapshot->plans) wanted.push_back(plan.to_json());
  planvault::Restored restored;
  Json live;
  try {
    // Reading, writing and reading again happen within one call on the session. The list given to
    // the restore is thus fresh, and `live` shows the robot straight after it. Both results are
    // stored in the outer variables, so they are used only if nothing threw.
    on_robot(context, *robot, [&](terrasculpt::Editor& editor) {
      restored = planvault::restore(editor, wanted, plan_list(editor.read_plans()));
      live = plan_list(editor.read_plans());
    });
  } catch (const std::exception& e) {
    h.send_json(200, {{"error", unicode::prefix(e.what(), REFUSAL_CHARS)}});
    return;
  }
  // Called to bring the plans cache up to date after the write; the returned list is not needed,
  // as `live` is at hand.
  context.glue.plans(*robot, 0.0);
  // The answer is sent even when some plans did not arrive: `verify` compares the wanted plans
  // with the live list, and the page reads the outcome there.
  h.send_json(200, {{"restore", restored.to_json()},
                    {"verify", planvault::verify(wanted, live).to_json()},
                    {"plans", plan::by_name(live)}});
}

}  // namespace

std::optional<config::Robot> robot_named(const config::Settings& settings, const std::optional<std::string>& serial) {
  const std::vector<config::Robot> active = settings.active_robots();
  // An empty serial is treated as none given. A serial that is given but unknown gives absent,
  // never the first robot, so a write cannot land on the wrong machine.
  if (!serial || serial->empty()) {
    if (active.empty()) return std::nullopt;
    return active.front();
  }
  for (const config::Robot& robot : active) {
    if (robot.serial == *serial) return robot;
  }
  return std::nullopt;
}

void register_routes(routes::Table& table, Context& context) {
  table.get("/api/plans", [&context](Handler& h) { plans_route(h, context); });
  table.get("/api/plans/areas", [&context](Handler& h) { areas_route(h, context); });
  table.get("/api/plans/backups", [&context](Handler& h) { backups_route(h, context); });
  // Save and delete share checked_write and differ only in the last argument, so both keep the
  // same order of checks and the same read-back.
  table.post("/api/plans/save", [&context](Handler& h) { checked_write(h, context, false); });
  table.post("/api/plans/delete", [&context](Handler& h) { checked_write(h, context, true); });
  table.post("/api/plans/backup", [&context](Handler& h) { backup_route(h, context); });
  table.post("/api/plans/backup/rename", [&context](Handler& h) { rename_copy_route(h, context); });
  table.post("/api/plans/backup/delete", [&context](Handler& h) { delete_copy_route(h, context); });
  table.post("/api/plans/restore", [&context](Handler& h) { restore_route(h, context); });
}

}  // namespace corvale::robot_plan_routes
