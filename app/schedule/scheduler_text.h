// The sentences the scheduler shows the owner, in one place so their wording stays
// consistent: names in curly quotes, a missing name replaced by the fallback each sentence
// names, whole numbers rounded halves to even. Pure functions, safe from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace corvale::scheduler::text {

// “name”, or the fallback unquoted when the name is empty.
std::string quoted_or(std::string_view name, std::string_view fallback);
// A number rounded to a whole one, halves to even ("60", "55").
std::string whole(double x);

// A plan for sentences: its name in curly quotes, or "plan {id}".
std::string plan_label(const std::optional<std::string>& name, std::string_view id);

std::string started_program(std::string_view program, std::string_view plan);
std::string skipped_offline(std::string_view program);
std::string skipped_collision(std::string_view program, std::string_view running);
std::string curfew();
std::string start_failed(std::string_view plan);
std::string retry(std::string_view plan);
std::string never_mowed(std::string_view plan);
std::string plan_done(std::string_view plan);
std::string next_in_chain(std::string_view plan);
std::string chain_complete(std::string_view program);
std::string chain_never_started(std::string_view program);

// Parking: `robot_suspended` and `home` (docked or returning) choose the wording.
std::string suspended(std::string_view plan, std::string_view reason, bool robot_suspended, bool home,
                      int resume_percent);
std::string lost_after_wait(std::string_view plan, double waited_s);
std::string canceled_on_robot(std::string_view plan);
std::string parked_without_record(std::string_view plan);
std::string nearly_full(std::string_view plan, double battery);
std::string kept_stopping(std::string_view plan, int restarts);
// `why` absent when the robot waited for the usual level.
std::string resumed(std::string_view plan, int resume_percent, const std::optional<std::string>& why);
std::string usual_level();
std::string measured_level(double need, double progress);

std::string zone_switched(std::string_view zone, bool on);

}  // namespace corvale::scheduler::text
