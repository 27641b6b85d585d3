/*
 * Keeps a heading per robot in the settings and writes it to the mower zones through the editor
 * call. alert_pass runs the withdrawal restore, then the completion check, which calls advance for
 * each finished master mow; advance stores the new headings before sync sends them. The settings
 * are the shared state, and state() returns a snapshot of them, so code reads again after a step
 * that may have stored something. In that state -1 means no heading or no next heading, and 0
 * means no master zone. restore goes back to the angles that remember_originals recorded before
 * sync wrote over them.
 */
#include "app/service/mowing_direction.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <string>
#include <utility>

#include "app/base/log.h"
#include "app/base/num_text.h"
#include "app/base/unicode.h"
#include "app/settings/config_views.h"
#include "stripeway/angles.h"
#include "stripeway/feedback_paths.h"
#include "stripeway/loose.h"
#include "stripeway/offsets.h"
#include "stripeway/passes.h"
#include "stripeway/survey.h"
#include "stripeway/zone_constant.h"
#include "stripeway/zone_write.h"

namespace corvale::mowing_direction {
namespace {

const log::Logger& logger() { return log::named<"mowing_direction">(); }

// Head codes of head_type; 0 and the rest are unknown.
constexpr std::string_view HEAD_KEYS[] = {"", "snow", "blower", "mower", "sam", "mower"};

std::string cut(std::string_view text) { return unicode::prefix(text, ERROR_CHARS); }

std::string one_decimal(double x) { return num_text::fixed(x, 1); }

std::string serial_or_dash(const std::string& serial) { return serial.empty() ? "-" : serial; }

// Callers pass -1.0 as the fallback for headings, because 0 is a valid heading and could not mark
// an absent one.
double real_of(const Json& value, double otherwise = 0.0) { return stripeway::loose_real(value).value_or(otherwise); }

// Anything that is not a whole number becomes 0, which callers take as no master zone chosen.
std::int64_t whole_of(const Json& value) { return stripeway::whole_number(value).value_or(0); }

// At most five failed zones as "id: error", joined by "; ".
std::string failed_list(const Json& report) {
  std::string out;
  int listed = 0;
  for (const Json& row : report.value("areas", Json::array())) {
    if (stripeway::truthy(member_or_null(row, "ok")) || stripeway::truthy(member_or_null(row, "skipped"))) continue;
    // The limit is tested before appending, so a sixth failed row ends the loop. The log line in
    // sync gives the full count beside this list.
    if (listed == 5) break;
    if (listed++ > 0) out += "; ";
    out += member_or_null(row, "id").dump() + ": " + member_or_null(row, "error").get<std::string>();
  }
  return out;
}

}  // namespace

// Builds the snapshot inside one settings change, so its fields belong together, and saves
// nothing. The two switch values are set over the dictionary: sync and the learning steps ask
// "enabled", while withdraw_restore asks "raw_enabled".
Json Keeper::state(const std::string& serial) const {
  return parts_.settings.change([&](config::Settings& s) {
    config::StripewayView view = s.stripeway(serial);
    Json d = view.as_dict();
    d["enabled"] = view.enabled();
    d["raw_enabled"] = view.raw_enabled();
    return d;
  });
}

// Sets only the fields passed in, so values that another thread stored in the meantime survive. A
// failure ends here as a log line and the caller is not told; warn picks the level, debug being
// for callers that run on every pass.
void Keeper::store(const std::string& serial, const Json& fields, const char* what, bool warn) {
  try {
    parts_.settings.change_and_save([&](config::Settings& s) {
      config::StripewayView view = s.stripeway(serial);
      for (const auto& [key, value] : fields.items()) view.set(key, value);
    });
  } catch (const std::exception& e) {
    if (warn) {
      logger()->warn("{} ({})", what, e.what());
    } else {
      logger()->debug("{} ({})", what, e.what());
    }
  }
}

std::optional<std::string> Keeper::attached_head(const std::string& serial) {
  try {
    // The query leaves out code 0, so a newest sample with an unknown head falls back to the last
    // sample that named one. IS also matches a NULL serial, which = would not.
    const storage::Rows rows = parts_.store.query(
        "SELECT head_type FROM samples WHERE serial IS ? AND head_type IS NOT NULL AND head_type != 0 "
        "ORDER BY ts DESC LIMIT 1",
        storage::Params{serial});
    if (rows.empty()) return std::nullopt;
    const std::optional<double> code = rows[0]["head_type"].real();
    // The code becomes an array index, so it must be whole and within the table. Code 3 gives
    // "mower" and 4 gives "sam", while 2.5 or 6 gives no head. With no head known, sync goes
    // ahead.
    if (!code || *code != std::trunc(*code) || *code < 1 || *code >= std::size(HEAD_KEYS)) return std::nullopt;
    return std::string(HEAD_KEYS[static_cast<std::size_t>(*code)]);
  } catch (const std::exception& e) {
    logger()->debug("could not read the attached head of {}: {}", serial, e.what());
    return std::nullopt;
  }
}

// A stored heading wins. Otherwise the master zone's own stripes give it, and only through the
// zone's learned constant: its raw setting is no bearing, and writing it back as one would turn
// the master.
std::optional<double> Keeper::heading(const std::string& serial) {
  const Json view = state(serial);
  const double stored = real_of(view["heading"], -1.0);
  if (stored >= 0) return stripeway::canon(stored);
  const std::int64_t master = whole_of(view["master_area"]);
  if (master == 0) return std::nullopt;
  std::optional<double> setting;
  try {
    parts_.call(serial, [&](terrasculpt::Editor& editor) {
      setting = stripeway::area_heading(editor.read_area_params(Json(master), "mower"));
    });
  } catch (const std::exception& e) {
    // An unreachable robot or unreadable zone leaves the heading unset, and since nothing is
    // stored the next call tries again.
    logger()->debug("stripeway: could not read the master area of {}: {}", serial_or_dash(serial), e.what());
    return std::nullopt;
  }
  std::optional<double> constant;
  try {
    constant = stripeway::zone_constant(view["offsets"], master);
  } catch (const std::exception&) {
    return std::nullopt;
  }
  if (!setting || !constant) return std::nullopt;
  // The setting and the zone's constant add up to the negated heading: a setting of 30 with a
  // constant of 20 passes -50 to canon, which brings it into the range used for stored headings.
  // The finite check below keeps a bad reading out of the settings.
  const double seeded = stripeway::canon(-(*setting + *constant));
  if (!std::isfinite(seeded)) return std::nullopt;
  // Once stored, the seed is returned by the early exit above, so later calls need no robot
  // contact. The value is returned even when saving it fails.
  store(serial, {{"heading", seeded}}, "stripeway: could not persist the seeded heading");
  return seeded;
}

// Keeps the order of all_ids and drops chosen zones that the map no longer has: with 1, 2, 3 on
// the map and 3, 9 chosen, the result is 3.
std::vector<std::int64_t> Keeper::selected(const std::vector<std::int64_t>& all_ids, const Json& view) const {
  std::vector<std::int64_t> chosen;
  for (const Json& id : stripeway::list_or_empty(view["areas"]))
    if (auto whole = stripeway::whole_number(id)) chosen.push_back(*whole);
  // No usable choice means every zone. A choice whose zones are all gone from the map gives an
  // empty list instead, not every zone.
  if (chosen.empty()) return all_ids;
  std::vector<std::int64_t> out;
  for (std::int64_t id : all_ids)
    if (std::find(chosen.begin(), chosen.end(), id) != chosen.end()) out.push_back(id);
  return out;
}

// Must run before sync_all in the same editor call, since afterwards the robot holds the new angle
// and the old one can no longer be read. Zones already recorded are skipped, so a later sync does
// not take the keeper's own heading for an original.
void Keeper::remember_originals(terrasculpt::Editor& editor, const std::vector<std::int64_t>& ids,
                                const std::string& serial) {
  const Json known = state(serial)["original"];
  Json found = Json::object();
  for (std::int64_t id : ids) {
    const std::string key = std::to_string(id);
    if (known.is_object() && known.contains(key)) continue;
    try {
      std::optional<double> h = stripeway::area_heading(editor.read_area_params(Json(id), "mower"));
      // An angle that is absent or not finite is not recorded, so the zone is tried again at the
      // next sync.
      if (h && std::isfinite(*h)) found[key] = *h;
    } catch (const std::exception& e) {
      logger()->debug("stripeway: could not read area {} of {}: {}", id, serial_or_dash(serial), e.what());
    }
  }
  if (found.empty()) return;
  // Merged into what is stored now: an angle recorded meanwhile is never replaced.
  try {
    // The robot has been read by now, so the settings lock is held only for the merge. Settings
    // may be changed inside an editor call, as here, but an editor call must not be made inside a
    // settings change.
    parts_.settings.change_and_save([&](config::Settings& s) {
      config::StripewayView view = s.stripeway(serial);
      Json original = view.get("original");
      if (!original.is_object()) original = Json::object();
      for (const auto& [key, angle] : found.items())
        if (!original.contains(key)) original[key] = angle;
      view.set("original", original);
    });
  } catch (const std::exception& e) {
    logger()->warn("stripeway: could not save the original angles ({})", e.what());
  }
}

// The checks go from cheap to costly: switch, attached head, heading, and only then the robot
// session for writing. Each refusal returns "blocked" with its reason and leaves the zones
// untouched.
Json Keeper::sync(const std::string& serial, const std::string& reason) {
  const Json view = state(serial);
  if (!view["enabled"].get<bool>()) return {{"blocked", "not enabled"}};
  if (const auto head = attached_head(serial); head && *head != "mower") {
    logger()->info("stripeway sync ({}): {} module attached, mower-only feature standing down", reason, *head);
    return {{"blocked", *head + " module attached; mowing direction only applies to the mower"}};
  }
  const std::optional<double> current = heading(serial);
  if (!current) return {{"blocked", "no direction chosen yet"}};
  // heading() may have just stored a seed and may have spent time on the robot, so the state is
  // read again before it is used.
  const Json fresh = state(serial);
  const std::int64_t master = whole_of(fresh["master_area"]);
  const double stored_next = real_of(fresh["next"], -1.0);
  // Before the first advance there is no next heading, so the master gets the same one as the
  // followers: heading 40 with next -1 sends 40 for both.
  const double next = stored_next < 0 ? *current : stored_next;
  const Json offsets = fresh["offsets"];
  Json result;
  try {
    parts_.call(serial, [&](terrasculpt::Editor& editor) {
      // Map, originals and writes share one editor call, so all three work on the same session and
      // the same list of zones.
      const std::vector<std::int64_t> ids = selected(stripeway::mower_area_ids(editor.get_map()), fresh);
      remember_originals(editor, ids, serial);
      Json id_list = Json::array();
      for (std::int64_t id : ids) id_list.push_back(id);
      result = stripeway::sync_all(editor, offsets, id_list, *current, next, master);
    });
  } catch (const std::exception& e) {
    logger()->warn("stripeway sync ({}) failed: {}", reason, e.what());
    return {{"error", cut(e.what())}};
  }
  const std::int64_t failed = result.value("failed", 0);
  if (failed > 0) {
    logger()->warn("stripeway sync ({}): {} area(s) did NOT take the heading: {}", reason, failed, failed_list(result));
    if (parts_.notify) {
      // The zones are already written at this point, so a notice that cannot be sent is only
      // logged and the report still reaches the caller.
      try {
        parts_.notify("Mowing direction not fully applied",
                      std::to_string(failed) +
                          " area(s) kept their old mowing angle. Those areas will mow out of line with the rest.",
                      "warning");
      } catch (const std::exception& e) {
        logger()->debug("could not send the mowing-direction notice: {}", e.what());
      }
    }
  } else {
    logger()->info("stripeway sync ({}): heading {}, {} changed, {} already right", reason,
                   one_decimal(real_of(result.value("heading", Json(-1.0)), -1.0)), result.value("changed", 0),
                   result.value("unchanged", 0));
  }
  return result;
}

// The master was cut at its next heading, so that becomes the heading for the followers and a
// further step is worked out for the master. With heading 40 and next 70, the followers move to 70
// and the new next is derived from 70 and the stored step.
void Keeper::advance(const std::string& reason, const std::string& serial) {
  const std::optional<double> current = heading(serial);
  if (!current) return;
  const Json view = state(serial);
  const double stored_next = real_of(view["next"], -1.0);
  const double just_cut = stored_next < 0 ? *current : stored_next;
  const double now_heading = stripeway::canon(just_cut);
  const double next = stripeway::advance(just_cut, view["step"]);
  // Both values go into one save, so no reader sees the new heading beside the old next. It has to
  // come before sync, which takes its headings from the settings and not from this method.
  store(serial, {{"heading", now_heading}, {"next", next}}, "stripeway: could not persist the new direction");
  logger()->info("stripeway[{}]: master mowed at {} ({}); followers now {}, master next {}", serial_or_dash(serial),
                 one_decimal(just_cut), reason, one_decimal(now_heading), one_decimal(next));
  sync(serial, reason);
}

Json Keeper::restore(const std::string& serial) {
  const Json originals = state(serial)["original"];
  if (!originals.is_object() || originals.empty()) return {{"skipped", "nothing was recorded to go back to"}};
  Json results = Json::array();
  try {
    parts_.call(serial, [&](terrasculpt::Editor& editor) { results = stripeway::restore_all(editor, originals); });
  } catch (const std::exception& e) {
    logger()->warn("stripeway restore failed: {}", e.what());
    return {{"error", cut(e.what())}};
  }
  std::int64_t failed = 0;
  for (const Json& row : results)
    failed += !stripeway::truthy(member_or_null(row, "ok")) && !stripeway::truthy(member_or_null(row, "skipped"));
  // A single failed zone keeps the originals and the switch as they were, so restore can be called
  // again. After full success the learned offsets stay, as they are not among the cleared fields.
  if (failed == 0) {
    // The master's next heading goes with the heading: kept, it would turn the master at once
    // when the feature is switched on again.
    store(serial, {{"original", Json::object()}, {"enabled", false}, {"heading", -1.0}, {"next", -1.0}},
          "stripeway: could not clear state after restore");
  }
  const auto count = static_cast<std::int64_t>(results.size());
  // "restored" is every row that did not fail, skipped ones included: 5 rows with 1 failed and 1
  // skipped give 4.
  return {{"areas", results}, {"restored", count - failed}, {"failed", failed}, {"ok", failed == 0}};
}

Json Keeper::survey(const std::string& serial) {
  const Json offsets = state(serial)["offsets"];
  Json result;
  try {
    parts_.call(serial,
                [&](terrasculpt::Editor& editor) { result = stripeway::survey(editor, editor.get_map(), offsets); });
  } catch (const std::exception& e) {
    return {{"error", cut(e.what())}};
  }
  return result;
}

void Keeper::withdraw_restore(const std::string& serial) {
  const Json view = state(serial);
  const bool restored = stripeway::truthy(view["withdraw_restored"]);
  if (!config::STRIPEWAY_WITHDRAWN) {
    // Clearing the mark while the feature is available lets a later withdrawal run its own
    // restore.
    if (restored)
      store(serial, {{"withdraw_restored", false}}, "stripeway: could not clear the withdrawal mark", false);
    return;
  }
  const Json originals = view["original"];
  if (restored || !view["raw_enabled"].get<bool>() || !originals.is_object() || originals.empty()) return;
  const std::string who = serial_or_dash(serial);
  logger()->info(
      "stripeway[{}]: feature withdrawn — putting {} area(s) back to the angle they had before it was turned on", who,
      originals.size());
  const Json result = restore(serial);
  // The mark is set whatever the outcome, so this automatic restore is not repeated on each pass.
  // It is stored after the restore, so a stop in between leads to another attempt rather than to
  // none.
  store(serial, {{"withdraw_restored", true}}, "stripeway: could not record the withdrawal restore");
  if (result.contains("error") || result.value("failed", 0) > 0) {
    const std::string detail = result.contains("error") ? result["error"].get<std::string>()
                                                        : std::to_string(result.value("failed", 0)) + " area(s) failed";
    logger()->warn(
        "stripeway[{}]: withdrawal restore did not fully take ({}). The originals are kept; Restore originals on "
        "the scheduler page will try again.",
        who, detail);
  } else {
    logger()->info("stripeway[{}]: {} area(s) restored", who, result.value("restored", 0));
  }
}

void Keeper::alert_pass(const std::string& serial) {
  // Each step has its own catch, so a failure in one does not keep the later ones from running.
  auto step = [&](const char* name, const std::function<void()>& fn) {
    try {
      fn();
    } catch (const std::exception& e) {
      logger()->debug("mowing-direction {} of {} failed: {}", name, serial_or_dash(serial), e.what());
    }
  };
  // This goes first because a full restore switches the feature off, and the completion check then
  // returns without moving the heading.
  step("withdrawal restore", [&] { withdraw_restore(serial); });
  step("completion check", [&] { check_master_completion(serial); });
  step("shadow learning", [&] {
    if (config::STRIPEWAY_WITHDRAWN) return;
    const Json view = state(serial);
    if (whole_of(view["master_area"]) == 0 && !view["enabled"].get<bool>()) return;
    const double now = parts_.clock.wall();
    {
      // The lock covers only the map of times and is released before establish, which can wait on
      // the robot.
      std::lock_guard lock(shadow_mutex_);
      auto found = last_shadow_.find(serial);
      if (found != last_shadow_.end() && now - found->second <= SHADOW_EVERY_S) return;
      // The time is noted before the work, so a failed attempt also waits out the 900 s. A robot
      // not yet in the map is handled at once.
      last_shadow_[serial] = now;
    }
    establish(serial, true);
  });
}

}  // namespace corvale::mowing_direction
