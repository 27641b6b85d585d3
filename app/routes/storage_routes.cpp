/*
 * Turns the settings page's storage requests into store calls and their results into JSON. The
 * purge and its preview read the day limit through the same helper, so both accept and refuse the
 * same input. The jobs that change the recording do so first and drop the caches afterwards, and
 * sizes are read last so that they show the result. Refused input gets status 400, while a map
 * fetch or compaction that fails answers 200 with ok false and a message for the owner.
 */
#include "app/routes/storage_routes.h"

#include <algorithm>
#include <cmath>

#include "app/base/log.h"
#include "app/base/num_text.h"
#include "app/routes/body_flags.h"
#include "app/web/handler.h"
#include "app/web/web.h"

namespace corvale::storage_routes {

namespace {

using handler::Handler;

// The purge's days, or false after answering 400.
bool read_days(Handler& h, std::optional<double>& days) {
  Days read = older_than_days(h.body());
  if (auto* refusal = std::get_if<std::string>(&read)) {
    // The answer is sent here, so a caller that gets false must return without sending another.
    h.send_json(400, {{"ok", false}, {"error", *refusal}});
    return false;
  }
  days = std::get<std::optional<double>>(read);
  return true;
}

void purge_preview(Handler& h, Context& context) {
  const bool raw_only = body_flags::flag(h.body(), "rawOnly");
  std::optional<double> days;
  if (!read_days(h, days)) return;
  Json answer = context.store.purge_preview(days).to_json();
  // The store is asked with the days alone; rawOnly is only echoed back to the page.
  answer["rawOnly"] = raw_only;
  h.send_json(200, answer);
}

void purge(Handler& h, Context& context) {
  const bool raw_only = body_flags::flag(h.body(), "rawOnly");
  const Json& confirm = member_or_null(h.body(), "confirm");
  // The match is exact and comes before the days are read or anything is deleted: "delete" in
  // lower case, or a value that is not a text, gets the 400.
  if (!confirm.is_string() || confirm.get<std::string>() != CONFIRMATION) {
    h.send_json(400, {{"error", "confirmation required"}});
    return;
  }
  std::optional<double> days;
  if (!read_days(h, days)) return;
  Json answer = context.store.purge(days, raw_only).to_json();
  // The purge has already happened by now, so a failed compaction is only logged and the answer
  // still reports what was deleted.
  try {
    context.store.vacuum();
  } catch (const std::exception& e) {
    log::named<"storage-routes">()->warn("could not compact after a purge: {}", e.what());
  }
  context.yard.recording_changed();
  // Read after the compaction, so the page sees the size that is left.
  answer["usage"] = context.store.usage().to_json();
  h.send_json(200, answer);
}

// The active robot the request is scoped to, else the first active one.
std::optional<config::Robot> maintained_robot(Handler& h, Context& context) {
  const std::vector<config::Robot> active = context.settings.copy().active_robots();
  if (active.empty()) return std::nullopt;
  if (const auto scoped = h.scoped_serial()) {
    for (const auto& robot : active) {
      // An empty serial never counts as a match, so a robot without one can only be picked as the
      // first active robot. A scope that names no active robot falls back the same way.
      if (!robot.serial.empty() && robot.serial == *scoped) return robot;
    }
  }
  return active.front();
}

void fetch_map(Handler& h, Context& context) {
  const std::optional<config::Robot> robot = maintained_robot(h, context);
  if (!robot) {
    h.send_json(400, {{"error", "no robot configured"}});
    return;
  }
  Json map;
  try {
    // The map is read before anything is stored or dropped, so a failure here leaves the saved
    // map, the caches and the photo as they were.
    map = context.yard.robot_yard_map(robot->serial, MAP_TIMEOUT_S);
  } catch (const std::exception& e) {
    h.send_json(200, {{"ok", false}, {"message", e.what()}});
    return;
  }
  // A robot without a serial is saved under a default Serial, not under one built from an empty
  // text.
  const storage::Serial serial = robot->serial.empty() ? storage::Serial{} : storage::Serial{robot->serial};
  const bool changed = context.store.save_map_if_changed(map, serial);
  if (changed) context.yard.map_changed();
  const bool photo = context.yard.drop_aerial_photo(robot->serial);
  h.send_json(200, {{"ok", true}, {"counts", shape_counts(map)}, {"changed", changed}, {"photoRefreshed", photo}});
}

void reprocess(Handler& h, Context& context) {
  const storage::ReextractResult result = context.store.reextract();
  // Dropped after the re-extraction; dropped earlier, a request in between could fill the caches
  // again from the old columns.
  context.yard.recording_changed();
  h.send_json(200, {{"ok", true}, {"updated", result.updated}, {"skipped", result.skipped}});
}

std::int64_t file_bytes(storage::RecordStore& store) {
  const storage::Files files = store.files();
  // The write-ahead log and shared-memory files are counted with the database, because recent data
  // can sit in the log until it is moved into the main file.
  return files.db + files.wal + files.shm;
}

// Decimal megabytes without a fraction: 12,400,000 bytes read "12".
std::string megabytes(std::int64_t bytes) { return num_text::fixed(static_cast<double>(bytes) / 1e6, 0); }

void compact(Handler& h, Context& context) {
  // Measured before the deduplication, so the reclaimed figure covers both steps.
  const std::int64_t before = file_bytes(context.store);
  const storage::Room room = context.store.room_for_compact();
  // Checked before anything is rewritten, so a refusal leaves the file untouched.
  if (room.free < room.needed) {
    h.send_json(200, {{"ok", false},
                      {"message", "compacting needs about " + megabytes(room.needed) +
                                      " MB free next to the recording while it runs, and there is " +
                                      megabytes(room.free) +
                                      " MB. Delete older recordings first, or free some space."}});
    return;
  }
  // Goes before the vacuum, which can then give back the space that the rewritten rows no longer
  // use.
  const storage::DedupeResult deduped = context.store.dedupe_plan_paths();
  storage::VacuumResult vacuumed;
  try {
    vacuumed = context.store.vacuum();
  } catch (const std::exception& e) {
    log::named<"storage-routes">()->error("compact failed: {}", e.what());
    h.send_json(200, {{"ok", false},
                      {"message", first_characters(e.what(), ERROR_TEXT_LIMIT) +
                                      ". Nothing was lost; the recording is intact."}});
    return;
  }
  context.yard.recording_changed();
  const Json usage = context.store.usage().to_json();
  // Recorders may write while this runs, so the file can end up larger: 100 MB before and 103 MB
  // after is reported as 0 reclaimed, not as a negative number.
  h.send_json(200, {{"ok", true},
                    {"rewritten", deduped.rewritten},
                    {"dedupedBytes", deduped.saved},
                    {"reclaimedBytes", std::max<std::int64_t>(0, before - file_bytes(context.store))},
                    {"beforeBytes", before},
                    {"logBytes", vacuumed.log_bytes},
                    {"usage", usage}});
}

void maintenance(Handler& h, Context& context) {
  const std::string& route = h.route();
  // Only the text after the last slash chooses the job: "/api/maintenance/compact" gives
  // "compact".
  const std::string action = route.substr(route.rfind('/') + 1);
  if (action == "fetch-map") return fetch_map(h, context);
  if (action == "reprocess") return reprocess(h, context);
  if (action == "compact") return compact(h, context);
  h.send_error(404, "Unknown maintenance action");
}

}  // namespace

Days older_than_days(const Json& body) {
  const Json& value = member_or_null(body, "olderThanDays");
  std::optional<double> days;
  if (value.is_null()) return std::optional<double>{};
  if (value.is_number() && !value.is_boolean()) {
    days = value.get<double>();
  } else if (value.is_string()) {
    if (web::trim(value.get<std::string>()).empty()) return std::optional<double>{};
    days = num_text::parse_real(value.get<std::string>());
  }
  // An empty `days` means here that no number was read, not "everything"; true, a list and "abc"
  // are all refused at this point, as is -1.
  if (!days || !std::isfinite(*days) || *days < 0) return std::string(BAD_DAYS);
  // Zero becomes the empty value that stands for everything, so 0, "0", a blank text and a missing
  // member all purge alike, while "7.5" stays 7.5.
  if (*days == 0) return std::optional<double>{};
  return days;
}

// Counts the bytes that start a character and cuts just before the one past the limit, so a
// multi-byte character is not split. With limit 2, "aéb" is four bytes: "a" and "é" are counted,
// "b" finds the count at 2, and the first three bytes are returned.
std::string first_characters(std::string_view text, std::size_t limit) {
  std::size_t count = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // A byte that does not continue a character starts one.
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80 && count++ == limit) return std::string(text.substr(0, i));
  }
  return std::string(text);
}

Json shape_counts(const Json& map) {
  Json counts = Json::object();
  for (std::string_view kind : SHAPE_TYPES) {
    const Json& shapes = member_or_null(map, kind);
    // Kinds that are missing, empty or not a list get no key: two areas and an empty deadends list
    // give {"areas": 2}.
    if (shapes.is_array() && !shapes.empty()) counts[std::string(kind)] = shapes.size();
  }
  return counts;
}

void register_routes(routes::Table& table, Context& context) {
  table.get("/api/storage", [&context](Handler& h) { h.send_json(200, context.store.usage().to_json()); });
  table.post("/api/purge/preview", [&context](Handler& h) { purge_preview(h, context); });
  table.post("/api/purge", [&context](Handler& h) { purge(h, context); });
  table.post_prefix("/api/maintenance/", [&context](Handler& h) { maintenance(h, context); });
}

}  // namespace corvale::storage_routes
