/*
 * Turns the stored stripe settings of one core into the card for the page, and a posted body into
 * changes to those settings. change_direction refuses bad numbers, reads the switch, then edits
 * the core's view inside change_and_save, where a key taken before and after the edit decides
 * whether a sync follows. A stored heading below zero stands for no heading: the edits write -1
 * and the card shows null.
 */
#include "app/routes/scheduler_direction.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "app/base/unicode.h"
#include "app/routes/body_flags.h"
#include "app/settings/config_views.h"
#include "stripeway/angles.h"
#include "stripeway/loose.h"

namespace corvale::scheduler_routes {
namespace {

const Json& body_field(const Json& body, std::string_view key) { return member_or_null(body, key); }

// A value that reads as a number but is no finite one ("nan", "inf", 1e999) is refused before
// anything is stored.
bool non_finite(const Json& value) {
  if (value.is_number_float()) return !std::isfinite(value.get<double>());
  if (!value.is_string()) return false;
  const std::string text = unicode::trim(value.get<std::string>());
  if (text.empty()) return false;
  char* end = nullptr;
  const double x = std::strtod(text.c_str(), &end);
  // The number must fill the whole trimmed text. "1e999" overflows to infinity and is refused,
  // while "12abc" stops early and is not refused here.
  return end == text.c_str() + text.size() && !std::isfinite(x);
}

Json heading_or_null(const Json& stored) {
  // An unreadable heading falls back to the same -1 that marks an unset one, so both become null.
  // Zero is a real heading and is kept.
  const double h = stripeway::loose_real(stored).value_or(-1.0);
  return h < 0 ? Json() : Json(stripeway::canon(h));
}

Json compass_of(const Json& heading, const Json& offset) {
  return heading.is_null() ? Json() : Json(stripeway::to_compass(heading, offset));
}

Json whole_ids(const Json& value) {
  Json ids = Json::array();
  // Entries that give no whole number are dropped, so the result can be shorter than the input.
  for (const Json& id : stripeway::list_or_empty(value))
    if (auto whole = stripeway::whole_number(id)) ids.push_back(*whole);
  return ids;
}

// Steps 2 to 8 on the view, with the switch read beforehand; what decides a sync is compared by
// the caller.
void apply_changes(config::StripewayView& view, const Json& body, std::optional<bool> enabled) {
  // This must come before the switch is stored, because the old raw value is what shows a change
  // from off to on. Posting true while already on keeps the baseline.
  if (enabled && *enabled && !view.raw_enabled()) {
    // Switched on afresh: the master's mows while it was off move nothing, so the first look
    // sets a new baseline.
    view.set("last_complete_ts", 0.0);
    view.set("master_visit_counted", false);
    view.set("master_cut_m2", 0.0);
    view.set("master_cut_ts", 0.0);
  }
  if (enabled) view.set("enabled", *enabled);
  if (body.contains("masterArea")) {
    const std::int64_t master = stripeway::whole_number(body["masterArea"]).value_or(0);
    // Posting the stored master again keeps the heading. With 7 stored, a posted null reads as 0,
    // counts as a new master and clears it.
    if (master != stripeway::whole_number(view.get("master_area")).value_or(0)) {
      // A new master re-seeds the direction from its own stripes.
      view.set("master_area", master);
      view.set("heading", -1.0);
      view.set("next", -1.0);
    }
  }
  if (!body_field(body, "heading").is_null()) {
    const double h = stripeway::canon(body["heading"]);
    view.set("heading", h);
    view.set("next", h);
  }
  if (!body_field(body, "compass").is_null()) {
    // The bearing is converted with the offset stored before this request, since northOffset is
    // written last.
    const double h = stripeway::from_compass(body["compass"], view.get("north_offset"));
    view.set("heading", h);
    view.set("next", h);
  }
  if (body.contains("areas")) view.set("areas", whole_ids(body["areas"]));
  // Out-of-range steps are clamped: 120 is stored as 90 and -5 as 0. Without a readable number the
  // stored step stays.
  if (auto step = stripeway::loose_real(body_field(body, "step")); step && std::isfinite(*step))
    view.set("step", std::clamp(*step, 0.0, 90.0));
  if (auto offset = stripeway::loose_real(body_field(body, "northOffset")); offset && std::isfinite(*offset))
    view.set("north_offset", stripeway::canon(*offset));
}

Json sync_key(config::StripewayView& view) {
  // Next, step and north offset are left out, so a change to those alone is saved without a sync.
  return Json::array({view.enabled(), view.get("heading"), view.get("master_area"), view.get("areas")});
}

}  // namespace

Json direction_card(config::Settings settings, const std::string& core) {
  config::StripewayView view = settings.stripeway(core);
  const Json offset = view.get("north_offset");
  const Json heading = heading_or_null(view.get("heading"));
  Json next = heading_or_null(view.get("next"));
  // With no separate next heading, the card repeats the current one.
  if (next.is_null()) next = heading;
  const Json original = view.get("original");
  const std::size_t recorded = original.is_object() ? original.size() : 0;
  return Json{{"enabled", view.enabled()},
              {"withdrawn", config::STRIPEWAY_WITHDRAWN},
              {"masterArea", stripeway::whole_number(view.get("master_area")).value_or(0)},
              {"heading", heading},
              {"compass", compass_of(heading, offset)},
              {"next", next},
              {"nextCompass", compass_of(next, offset)},
              {"step", view.get("step")},
              {"northOffset", offset},
              {"areas", whole_ids(view.get("areas"))},
              {"canRestore", recorded > 0},
              {"originalCount", recorded},
              {"compassProvisional", true}};
}

Outcome change_direction(Context& context, const Json& body, const std::string& core) {
  for (const char* key : {"heading", "compass", "step", "northOffset"}) {
    if (non_finite(body_field(body, key))) return {400, Json{{"ok", false}, {"error", DIRECTION_NOT_FINITE}}};
  }
  const std::optional<bool> enabled = body_flags::given(body, "enabled");
  bool resync = false;
  context.settings.change_and_save([&](config::Settings& s) {
    config::StripewayView view = s.stripeway(core);
    const Json before = sync_key(view);
    apply_changes(view, body.is_object() ? body : Json::object(), enabled);
    // The switch is checked after the edit, so turning it off changes the key but starts no sync.
    resync = view.enabled() && sync_key(view) != before;
  });
  Json sync = nullptr;
  if (resync) sync = context.services.mowing_direction->sync(core, "settings changed");
  return {200, Json{{"sync", sync}}};
}

}  // namespace corvale::scheduler_routes
