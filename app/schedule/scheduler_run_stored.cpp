// The stored form of ScheduledRun, kept inside the engine state file.
#include "app/schedule/scheduler_records.h"

namespace corvale::scheduler {
namespace {

// An absent time is written as null, which time_of reads back as absent, so the key is in the
// record either way.
Json time_or_null(const std::optional<LocalTime>& when) { return when ? Json(when->iso()) : Json(nullptr); }

// Anything but a string counts as no time; text is left to LocalTime::parse to accept or refuse.
std::optional<LocalTime> time_of(const Json& value) {
  if (!value.is_string()) return std::nullopt;
  return LocalTime::parse(value.get<std::string>());
}

// The range check comes before the cast, so a stored 3000000000 gives the fallback instead of
// being narrowed into some other int.
int int_or(const Json& value, int fallback) {
  const auto n = whole_number(value);
  return n && *n >= INT32_MIN && *n <= INT32_MAX ? static_cast<int>(*n) : fallback;
}

// Null, which is also how a missing key arrives, takes the fallback; any other value is judged by
// truthy, so it need not be a JSON boolean.
bool bool_or(const Json& value, bool fallback) { return value.is_null() ? fallback : truthy(value); }

}  // namespace

// The keys here must match those from_stored reads. A renamed key raises no error on loading: the
// field quietly takes its fallback.
Json ScheduledRun::to_stored() const {
  Json out = Json::object();
  out["program_id"] = program_id;
  out["queue"] = queue;
  out["since"] = since.iso();
  out["seen_running"] = seen_running;
  out["acked"] = acked;
  out["docked_at_start"] = docked_at_start;
  out["settle_since"] = time_or_null(settle_since);
  out["attempts"] = attempts;
  out["last_attempt"] = time_or_null(last_attempt);
  out["waiting_since"] = time_or_null(waiting_since);
  out["wait_reason"] = wait_reason;
  out["robot_suspended"] = robot_suspended;
  out["resume_percent"] = resume_percent;
  out["resumes"] = resumes;
  out["suspend_battery"] = suspend_battery ? Json(*suspend_battery) : Json(nullptr);
  out["coverage_known"] = coverage_known;
  return out;
}

std::optional<ScheduledRun> ScheduledRun::from_stored(const Json& stored) {
  const Json& id = member_or_null(stored, "program_id");
  const auto since = time_of(member_or_null(stored, "since"));
  // The program id and the start time are the two required fields; without either there is no run
  // to restore. Everything below has a fallback.
  if (!(id.is_string() || id.is_number()) || !since) return std::nullopt;
  ScheduledRun run;
  // A numeric id is turned into its JSON text, so 7 becomes "7".
  run.program_id = id.is_string() ? id.get<std::string>() : id.dump();
  if (const Json& queue = member_or_null(stored, "queue"); queue.is_array()) run.queue = queue;
  run.since = *since;
  run.seen_running = bool_or(member_or_null(stored, "seen_running"), false);
  run.acked = bool_or(member_or_null(stored, "acked"), false);
  run.docked_at_start = bool_or(member_or_null(stored, "docked_at_start"), true);
  run.settle_since = time_of(member_or_null(stored, "settle_since"));
  run.attempts = int_or(member_or_null(stored, "attempts"), 1);
  // A stored count of zero is raised to one, as a run that exists has had its first start.
  if (run.attempts == 0) run.attempts = 1;
  run.last_attempt = time_of(member_or_null(stored, "last_attempt"));
  run.waiting_since = time_of(member_or_null(stored, "waiting_since"));
  if (const Json& reason = member_or_null(stored, "wait_reason"); reason.is_string()) run.wait_reason = reason;
  run.robot_suspended = bool_or(member_or_null(stored, "robot_suspended"), false);
  run.resume_percent = int_or(member_or_null(stored, "resume_percent"), 0);
  run.resumes = int_or(member_or_null(stored, "resumes"), 0);
  // A parked run restored without this figure is not resumed: resume_or_wait ends it as parked
  // without a record.
  run.suspend_battery = real_number(member_or_null(stored, "suspend_battery"));
  // While this is false resume_or_wait keeps holding the run until the wait limit, so a missing
  // flag reads as true.
  run.coverage_known = bool_or(member_or_null(stored, "coverage_known"), true);
  // Not part of the stored record: a restored run counts as one whose chain has run.
  run.chain_ran = true;
  return run;
}

}  // namespace corvale::scheduler
