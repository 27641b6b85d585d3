/*
 * Answers questions about one robot from stored samples, with the caller's `now` as the clock.
 * Each function asks the store for a newest row or a recent message, then judges its age and
 * values. No row, or one that is too old, gives the negative answer: no phase, not fresh, not
 * awake.
 */
#include "app/recording/recorder_service_reads.h"

#include "app/recording/recorder_service_rules.h"
#include "app/store/reads/job_state.h"
#include "app/transport/messages.h"

namespace corvale::recorder_service {
namespace {

// An integer, or a real with no fraction; null reads as `null_as`; anything else is absent.
std::optional<std::int64_t> whole(const storage::Value& value, std::optional<std::int64_t> null_as = std::nullopt) {
  if (value.is_null()) return null_as;
  if (!value.is_integer() && !value.is_real()) return std::nullopt;
  return value.integer();
}

}  // namespace

std::optional<JobPhase> job_phase(storage::SampleReads& store, const storage::Serial& serial, double now) {
  storage::Rows rows = storage::reads::newest_planning_status(store, serial);
  if (rows.empty()) return std::nullopt;
  const storage::Row& newest = rows.front();
  // The limit itself still counts: a row exactly 180 s old is used.
  if (now - newest["ts"].real_or(0.0) > WORKING_REPORT_MAX_AGE_S) return std::nullopt;
  auto status = whole(newest["planning_status"]);
  // A null pause flag reads as 0 and leaves the working answer possible, while a null status ends
  // with no phase even when the pause flag is 2.
  auto paused = whole(newest["planning_paused"], 0);
  if (!status || !paused) return std::nullopt;
  // Status is tested before the pause flag, so status 2 with planning_paused 2 is working, not
  // parked.
  if (*status >= 1 && *status <= 3) return JobPhase::working;
  if (*paused == 2) return JobPhase::parked;
  return std::nullopt;
}

bool progress_fresh(storage::SampleReads& store, const storage::Serial& serial, double now, double age) {
  return storage::reads::message_since(store, serial, transport::PLAN_FEEDBACK, now - age);
}

bool robot_awake(storage::SampleReads& store, const storage::Serial& serial, double now) {
  storage::Rows rows = storage::reads::newest_of_kind(store, serial, transport::HEART_BEAT);
  if (rows.empty()) return false;
  const storage::Row& newest = rows.front();
  if (now - newest["ts"].real_or(0.0) > HEARTBEAT_MAX_AGE_S) return false;
  return whole(newest["hb_working_state"], 0) == 1;
}

}  // namespace corvale::recorder_service
