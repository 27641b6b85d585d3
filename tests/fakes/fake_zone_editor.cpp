/*
 * Keeps one settings record per zone and serves the editor's reads and saves from it. A command is
 * logged before its scripted faults apply, so a timed-out read or save still appears in calls(). A
 * read then alters only its reply, while a save passes through the zone's Keep functions before it
 * is stored. The methods built on other public ones, such as set_zones(), round_saves() and log(),
 * leave the locking to them, since mutex_ cannot be taken twice by one thread.
 */
#include "tests/fakes/fake_zone_editor.h"

#include <cmath>

#include "app/base/num_text.h"
#include "stripeway/loose.h"
#include "terrasculpt/area_params.h"
#include "terrasculpt/errors.h"

namespace corvale::testing {

Json FakeZoneEditor::mower_record(std::int64_t id, double route_angle, double blade_height) {
  return Json{{"id", id},
              {"first_clean_params", {{"route_angle", route_angle}, {"blade_height", blade_height}}},
              {"edge_cut", true}};
}

// The record's own "id" is not compared with the key, so a test can store a record that names
// another zone.
void FakeZoneEditor::set_zone(std::int64_t id, Json record) {
  std::lock_guard lock(mutex_);
  zones_[id] = std::move(record);
}

// Locks once per zone, not for the whole set, so another thread may see some zones updated before
// others.
void FakeZoneEditor::set_zones(const std::map<std::int64_t, double>& route_angles) {
  for (const auto& [id, angle] : route_angles) set_zone(id, mower_record(id, angle));
}

Json FakeZoneEditor::zone(std::int64_t id) const {
  std::lock_guard lock(mutex_);
  auto found = zones_.find(id);
  return found == zones_.end() ? Json() : found->second;
}

Json FakeZoneEditor::route_angle(std::int64_t id) const {
  // A copy taken under zone()'s lock, so the lookups below need no lock.
  const Json record = zone(id);
  return member_or_null(member_or_null(record, "first_clean_params"), "route_angle");
}

void FakeZoneEditor::set_map(Json map) {
  std::lock_guard lock(mutex_);
  map_ = std::move(map);
}

// Faults add up for a zone, and no method removes them. nth counts from the zone's very first
// read, not from this call: after two reads, 3 hits the next one.
void FakeZoneEditor::answer_as(std::int64_t zone, Json echoed_id, int nth) {
  std::lock_guard lock(mutex_);
  read_faults_[zone].push_back({ReadFault::Kind::echo, nth, std::move(echoed_id)});
}

void FakeZoneEditor::answer_empty(std::int64_t zone, int nth) {
  std::lock_guard lock(mutex_);
  read_faults_[zone].push_back({ReadFault::Kind::empty, nth, nullptr});
}

void FakeZoneEditor::time_out_reads(std::int64_t zone, int nth) {
  std::lock_guard lock(mutex_);
  read_faults_[zone].push_back({ReadFault::Kind::time_out, nth, nullptr});
}

void FakeZoneEditor::time_out_saves(std::int64_t zone, bool on) {
  std::lock_guard lock(mutex_);
  save_time_outs_[zone] = on;
}

// Added after any earlier ones for the zone; a save runs them in that order, each seeing the last
// one's changes.
void FakeZoneEditor::keep_on_save(std::int64_t zone, Keep keep) {
  std::lock_guard lock(mutex_);
  keeps_[zone].push_back(std::move(keep));
}

void FakeZoneEditor::round_saves(std::int64_t zone, int decimals) {
  // Captures decimals by value because the function is kept and runs long after this call returns.
  keep_on_save(zone, [decimals](Json& stored) {
    Json& angle = stored["first_clean_params"]["route_angle"];
    if (angle.is_number()) angle = num_text::round_half_even(angle.get<double>(), decimals);
  });
}

std::vector<FakeZoneEditor::Call> FakeZoneEditor::calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

std::vector<std::string> FakeZoneEditor::log() const {
  std::vector<std::string> out;
  for (const Call& call : calls())
    out.push_back(call.op == "get_map" ? call.op : call.op + " " + std::to_string(call.id));
  return out;
}

// Also takes saves() and writes_sent() back to 0, as both count the log. The read counters behind
// nth run on.
void FakeZoneEditor::clear_log() {
  std::lock_guard lock(mutex_);
  calls_.clear();
}

// Counts saves sent, including those that timed out and stored nothing.
int FakeZoneEditor::saves() const {
  int n = 0;
  for (const Call& call : calls()) n += call.op == "save";
  return n;
}

std::size_t FakeZoneEditor::writes_sent() const { return static_cast<std::size_t>(saves()); }

Json FakeZoneEditor::get_map() {
  std::lock_guard lock(mutex_);
  calls_.push_back({"get_map", 0, nullptr});
  return map_;
}

void FakeZoneEditor::on_read(std::function<void(std::int64_t zone)> hook) {
  std::lock_guard lock(mutex_);
  on_read_ = std::move(hook);
}

Json FakeZoneEditor::read_area_params(const Json& area_id, std::string_view head) {
  const std::int64_t id = id_of(area_id);
  std::function<void(std::int64_t)> hook;
  {
    std::lock_guard lock(mutex_);
    // Copied under the lock but run without it, so the hook may call this fake's own methods, such
    // as set_zone(), without deadlock. The record is looked up afterwards, so this read already
    // sees what the hook changed.
    hook = on_read_;
  }
  if (hook) hook(id);
  std::lock_guard lock(mutex_);
  if (head != "mower") throw terrasculpt::TerrasculptError("the zone fake holds only mower settings");
  calls_.push_back({"read", id, nullptr});
  const int nth = ++reads_[id];
  auto found = zones_.find(id);
  // A zone without a record answers an empty object, just like the empty fault. The reply is a
  // copy, so faults never alter the stored record.
  Json reply = found == zones_.end() ? Json::object() : found->second;
  // Matching faults apply in the order they were added: empty then echo leaves only the echoed id,
  // echo then empty leaves nothing. A time-out ends the read at once.
  for (const ReadFault& fault : read_faults_[id]) {
    if (fault.nth != 0 && fault.nth != nth) continue;
    switch (fault.kind) {
      case ReadFault::Kind::time_out:
        throw terrasculpt::TerrasculptError("No reply to read_mower_area_params within 25s.");
      case ReadFault::Kind::empty:
        reply = Json::object();
        break;
      case ReadFault::Kind::echo:
        reply["id"] = fault.echoed;
        break;
    }
  }
  return reply;
}

Json FakeZoneEditor::save_area_params(const Json& params, const Json& area_id, std::string_view head) {
  std::lock_guard lock(mutex_);
  if (head != "mower") throw terrasculpt::TerrasculptError("the zone fake holds only mower settings");
  const std::int64_t id = id_of(area_id);
  Json sent = terrasculpt::params_for(params, area_id);
  // Logged before the Keep functions run: calls() shows what was sent, zone() what was kept.
  calls_.push_back({"save", id, sent});
  // Thrown before anything is stored, so the zone keeps its former record.
  if (save_time_outs_[id]) throw terrasculpt::TerrasculptError("No reply to save_mower_area_params within 25s.");
  for (const Keep& keep : keeps_[id]) keep(sent);
  zones_[id] = std::move(sent);
  return Json{{"state", 0}};
}

// Both callers resolve the id before logging, so a bad one throws without leaving a trace in the
// log.
std::int64_t FakeZoneEditor::id_of(const Json& area_id) {
  std::optional<std::int64_t> id = stripeway::whole_number(area_id);
  if (!id) throw terrasculpt::TerrasculptError("area id " + area_id.dump() + " is no whole number");
  return *id;
}

}  // namespace corvale::testing
