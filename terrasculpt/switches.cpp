// The switches kept on the robot's side: the maker's own schedules, and each no-go zone's
// enable flag.
#include "app/base/json_text.h"
#include "terrasculpt/errors.h"
#include "terrasculpt/terrasculptor.h"
#include "vandrel/json_values.h"

namespace terrasculpt {

Json Terrasculptor::read_schedules() {
  Json reply = command("read_schedules", Json::object(), SETTINGS_TIMEOUT);
  const Json& data = corvale::member_or_null(reply, "data");
  // A reply without usable data reads as an empty list rather than as an error.
  return vandrel::truthy(data) ? data : Json::array();
}

Json Terrasculptor::set_schedule_enabled(const Json& schedule_id, bool enabled) {
  return command("enable_schedule", Json{{"id", schedule_id}, {"enable", enabled}}, SETTINGS_TIMEOUT);
}

Json Terrasculptor::disable_all_schedules() {
  Json schedules = read_schedules();
  Json turned_off = Json::array();
  // Data that is there but is no array counts as no schedules, so the result has an empty
  // "turnedOff" and a total of 0.
  if (!schedules.is_array()) schedules = Json::array();
  for (const Json& schedule : schedules) {
    if (!vandrel::truthy(corvale::member_or_null(schedule, "enable"))) continue;
    const Json& id = corvale::member_or_null(schedule, "id");
    // command() throws on a refusal or a time-out, which ends the loop: schedules switched before
    // it stay off and the later ones are not tried.
    set_schedule_enabled(id, false);
    turned_off.push_back(id);
  }
  // The total counts every schedule listed, not just those switched: three schedules with one
  // enabled give one id and a total of 3.
  return Json{{"turnedOff", std::move(turned_off)}, {"total", schedules.size()}};
}

Json Terrasculptor::read_nogozones() {
  const Json map = get_map();
  const Json& zones = corvale::member_or_null(map, "nogozones");
  return vandrel::truthy(zones) ? zones : Json::array();
}

Json Terrasculptor::set_nogozone_enabled(const Json& zone_id, bool enabled, const Json& zones) {
  // A caller that already has the zones passes them and saves reading the map. This is a local
  // copy, which must live as long as `zone` points into it.
  const Json listed = zones.is_null() ? read_nogozones() : zones;
  const Json* zone = nullptr;
  if (listed.is_array()) {
    for (const Json& candidate : listed) {
      // Plain value equality: the integer 5 is not the text "5".
      if (candidate.is_object() && candidate.contains("id") && candidate["id"] == zone_id) {
        zone = &candidate;
        break;
      }
    }
  }
  if (!zone) throw TerrasculptError("No no-go zone with id " + vandrel::plain_text(zone_id) + ".");
  Json result{{"id", zone_id}, {"enable", enabled}, {"changed", false}};
  // Already as wanted: nothing is published and "changed" stays false.
  if (vandrel::truthy(corvale::member_or_null(*zone, "enable")) == enabled) return result;
  // The robot replaces the zone whole, so its outline travels with every switch.
  Json payload = *zone;
  payload["enable"] = enabled;
  // Returns only after a reply that reports success, so "changed" turns true for a confirmed
  // switch alone.
  command("save_nogozone", payload);
  result["changed"] = true;
  return result;
}

}  // namespace terrasculpt
