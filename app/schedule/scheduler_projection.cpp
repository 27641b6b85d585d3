// Run-time estimates, the coming runs and the clash check: every projection walks forward
// a day at a time through program_due_on, the rule that decides firing.
#include <algorithm>

#include "app/base/num_text.h"
#include "app/schedule/scheduler.h"

namespace corvale::scheduler {
namespace {

constexpr double MIN_PROGRAM_MINUTES = 15.0;
// With no measured time, one area gives 22 minutes, and a count of zero gives this 20-minute
// floor.
constexpr double SEED_MINUTES_MIN = 20.0;
constexpr double SEED_MINUTES_PER_AREA = 22.0;

// Callers dereference to_minutes(p.start) without a test of their own, so they must pass this
// check first.
bool projectable(const Program& p) { return p.is_enabled() && p.has_plans() && to_minutes(p.start).has_value(); }

std::string name_or(const std::string& name, const char* fallback) { return name.empty() ? fallback : name; }

// Halves go to the even neighbour: 22.5 gives 22 and 23.5 gives 24. A value that cannot be
// converted reads as 0.
std::int64_t whole_minutes(double minutes) {
  return num_text::truncate_to_integer(num_text::round_half_even(minutes, 0)).value_or(0);
}

// The sort is stable, so runs at the same time keep the order of the program list.
void sort_by_when(std::vector<std::pair<LocalTime, Json>>& rows) {
  std::stable_sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
}

}  // namespace

// Merges into plan_durations: unreadable entries are skipped and plans not mentioned keep their
// earlier time. The remeasure flag is cleared even when the input is not an object.
void Scheduler::set_measured(const Json& measured) {
  if (measured.is_object()) {
    for (const auto& [key, value] : measured.items()) {
      const auto id = num_text::parse_integer(key);
      const auto seconds = real_number(value);
      if (id && seconds) plan_durations[*id] = *seconds;
    }
  }
  remeasure = false;
}

// A stored time of exactly 0 counts as not measured. Otherwise the area count decides: 3 areas
// give 66 minutes, or 3960 seconds.
double Scheduler::estimate_plan_seconds(const Json& plan_id, std::int64_t area_count) const {
  if (const auto id = whole_number(plan_id)) {
    const auto found = plan_durations.find(*id);
    if (found != plan_durations.end() && found->second != 0.0) return found->second;
  }
  return std::max(SEED_MINUTES_MIN, SEED_MINUTES_PER_AREA * static_cast<double>(area_count)) * 60.0;
}

// Plans without a readable id add nothing, and a plan with no known area count is taken as one
// area. Two unmeasured plans, one with 3 areas and one unknown, give 66 + 22 = 88 minutes.
double Scheduler::program_minutes(const Program& program, const AreaCounts& area_counts) const {
  double minutes = 0.0;
  for (const Json& plan : program.plans) {
    const auto id = whole_number(plan);
    if (!id) continue;
    const auto count = area_counts.find(*id);
    minutes += estimate_plan_seconds(plan, count == area_counts.end() ? 1 : count->second) / 60.0;
  }
  return std::max(MIN_PROGRAM_MINUTES, minutes);
}

// Looks at horizon_days dates, today included. The match must be strictly later than `after`, so
// from 09:00 a 09:00 start today is passed over; upcoming relies on this to step from one run to
// the next.
std::optional<LocalTime> Scheduler::next_occurrence(const LocalTime& after, int start_minute, const Program& program,
                                                    int horizon_days) const {
  const LocalDate base = after.date;
  for (int offset = 0; offset < horizon_days; ++offset) {
    const LocalDate date = base.plus_days(offset);
    const LocalTime candidate = LocalTime::civil(date, start_minute / 60, start_minute % 60);
    if (after < candidate && program_due_on(program, date)) return candidate;
  }
  return std::nullopt;
}

// A run that starts inside the curfew is still listed, only marked as blocked.
Json Scheduler::projected_run(const Program& program, const LocalTime& when) const {
  return Json{{"programId", program.id},
              {"name", name_or(program.name, "Program")},
              {"when", when.iso_seconds()},
              {"plans", program.plans},
              {"blocked", curfew_active(when)}};
}

std::vector<Json> Scheduler::next_runs(const LocalTime& after, int horizon_days) const {
  std::vector<std::pair<LocalTime, Json>> rows;
  for (const Program& p : programs) {
    if (!projectable(p)) continue;
    if (const auto when = next_occurrence(after, *to_minutes(p.start), p, horizon_days)) {
      rows.emplace_back(*when, projected_run(p, *when));
    }
  }
  sort_by_when(rows);
  std::vector<Json> out;
  for (auto& row : rows) out.push_back(std::move(row.second));
  return out;
}

// Each program is followed for up to `limit` runs, because one program alone may fill the list.
// The cut comes after sorting, when the earliest rows across programs are known.
std::vector<Json> Scheduler::upcoming(const LocalTime& after, std::size_t limit) const {
  std::vector<std::pair<LocalTime, Json>> rows;
  for (const Program& p : programs) {
    if (!projectable(p)) continue;
    LocalTime cursor = after;
    for (std::size_t n = 0; n < limit; ++n) {
      // With an interval of 60 days the next run lies at offset 60 from the cursor. The horizon of
      // 62 covers offsets 0 to 61 and so still reaches it.
      const auto when = next_occurrence(cursor, *to_minutes(p.start), p, MAX_EVERY_DAYS + 2);
      if (!when) break;
      Json row = projected_run(p, *when);
      row["every"] = p.every;
      rows.emplace_back(*when, std::move(row));
      cursor = *when;
    }
  }
  sort_by_when(rows);
  std::vector<Json> out;
  for (auto& row : rows) {
    if (out.size() == limit) break;
    out.push_back(std::move(row.second));
  }
  return out;
}

// Returns the clash on the earliest date, and within a date the first in program order. A
// candidate without an enabled value is checked as if enabled, while a stored program without one
// is left out by projectable.
std::optional<Json> Scheduler::find_conflict(const Program& candidate, const LocalTime& after,
                                             const AreaCounts& area_counts, int horizon_days) const {
  const auto start = to_minutes(candidate.start);
  if (!candidate.enabled.value_or(true) || !candidate.has_plans() || !start) return std::nullopt;
  const double length = program_minutes(candidate, area_counts);
  std::vector<const Program*> others;
  for (const Program& p : programs) {
    // Skipping the same id keeps an edited program from clashing with its own stored version.
    if (p.id != candidate.id && projectable(p)) others.push_back(&p);
  }
  if (others.empty()) return std::nullopt;
  const double s = *start;
  for (int offset = 0; offset < horizon_days; ++offset) {
    const LocalDate date = after.date.plus_days(offset);
    if (!program_due_on(candidate, date)) continue;
    for (const Program* other : others) {
      if (!program_due_on(*other, date)) continue;
      // Within one date only: a run that lasts past midnight is not held against the next day.
      const double o = *to_minutes(other->start);
      const double f = program_minutes(*other, area_counts);
      // Runs that only touch do not clash: 08:00 for 60 minutes ends at 540, just where a 09:00
      // run begins. At 90 minutes it would reach 570 and overlap.
      if (!(s < o + f && o < s + length)) continue;
      // The later start loses, and equal starts leave this null.
      Json loser = nullptr;
      if (s < o) loser = name_or(other->name, "one of them");
      if (o < s) loser = name_or(candidate.name, "one of them");
      return Json{{"date", date.iso()},
                  {"with", name_or(other->name, "another program")},
                  {"withId", other->id},
                  {"yourStart", candidate.start},
                  {"theirStart", other->start},
                  {"yourMinutes", whole_minutes(length)},
                  {"theirMinutes", whole_minutes(f)},
                  {"loser", loser}};
    }
  }
  return std::nullopt;
}

}  // namespace corvale::scheduler
