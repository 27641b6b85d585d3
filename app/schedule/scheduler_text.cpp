/*
 * Builds the sentences that report what the scheduler did or decided. Each function puts its
 * arguments into fixed wording and returns a new string; nothing is stored between calls. Program
 * names arrive raw and are quoted here, while plans arrive as a finished label, normally from
 * plan_label, and are inserted as they are. The resume path uses two functions together:
 * usual_level or measured_level gives the phrase for the battery level waited for, and resumed may
 * place that phrase in its own sentence.
 */
#include "app/schedule/scheduler_text.h"

#include <cmath>

#include "app/base/num_text.h"

namespace corvale::scheduler::text {
namespace {

// The pieces are joined with +, which needs an owned string on at least one side and does not take
// a string_view.
std::string str(std::string_view s) { return std::string(s); }

// Starts with a space because it is appended straight after a full sentence: 40 gives " It was 40%
// through." Zero adds nothing, since there is no progress to report.
std::string done_part(int resume_percent) {
  return resume_percent == 0 ? "" : " It was " + std::to_string(resume_percent) + "% through.";
}

}  // namespace

std::string quoted_or(std::string_view name, std::string_view fallback) {
  return name.empty() ? str(fallback) : "\u201c" + str(name) + "\u201d";
}

// Halves go to the even neighbour: 54.5 gives "54" and 55.5 gives "56". A value that yields no
// integer is printed as real text instead.
std::string whole(double x) {
  const auto n = num_text::truncate_to_integer(num_text::round_half_even(x, 0));
  return n ? std::to_string(*n) : num_text::real_to_text(x);
}

// The id is used when the name is absent, not when it is empty; quoted_or, by contrast, tests for
// emptiness.
std::string plan_label(const std::optional<std::string>& name, std::string_view id) {
  return name ? "\u201c" + *name + "\u201d" : "plan " + str(id);
}

// With program "Front" and plan label "plan 12" this reads: Started “Front” (plan 12).
std::string started_program(std::string_view program, std::string_view plan) {
  return "Started " + quoted_or(program, "program") + " (" + str(plan) + ").";
}

std::string skipped_offline(std::string_view program) {
  return quoted_or(program, "A program") +
         " was due, but the robot was offline. It will run at its next scheduled time.";
}

std::string skipped_collision(std::string_view program, std::string_view running) {
  return quoted_or(program, "A program") + " was due, but " + quoted_or(running, "another program") +
         " was still running. It will run at its next scheduled time.";
}

std::string curfew() { return "Quiet hours reached, so the robot is going back to the dock."; }

std::string start_failed(std::string_view plan) { return str(plan) + " did not leave the dock; moving to the next."; }

std::string retry(std::string_view plan) {
  return "Still on the dock, so the start is going out again (" + str(plan) + ").";
}

std::string never_mowed(std::string_view plan) {
  return str(plan) +
         " was accepted but never started mowing. Stopping here rather than starting another plan while the robot is "
         "out.";
}

std::string plan_done(std::string_view plan) { return "Finished " + str(plan) + "."; }

std::string next_in_chain(std::string_view plan) { return "Next in the chain: " + str(plan) + "."; }

std::string chain_complete(std::string_view program) { return quoted_or(program, "Program") + " complete."; }

std::string chain_never_started(std::string_view program) {
  return quoted_or(program, "Program") +
         " never got going: none of its plans left the dock. It will run at its next scheduled time.";
}

// The order of the tests matters. "never_started" comes first because that plan has no progress to
// mention, whatever the pause flag says. After it, the robot's own pause flag separates a pause
// from a plain stop, and `home` separates a charging trip from a pause out on the lawn.
std::string suspended(std::string_view plan, std::string_view reason, bool robot_suspended, bool home,
                      int resume_percent) {
  std::string sentence;
  if (reason == "never_started") {
    sentence = str(plan) + " was accepted, but the robot went back to the dock without starting it.";
  } else if (robot_suspended && home) {
    sentence = str(plan) + " is not finished: the robot went back to the dock to charge part way through." +
               done_part(resume_percent);
  } else if (robot_suspended) {
    sentence = str(plan) + " was paused part way through." + done_part(resume_percent);
  } else {
    sentence = str(plan) + " stopped part way and the robot went back to the dock." + done_part(resume_percent);
  }
  // Shared by all four cases, so each sentence above must be complete on its own.
  return sentence + " Holding the program until it carries on.";
}

std::string lost_after_wait(std::string_view plan, double waited_s) {
  // Hours are rounded down, so a wait of 21900 seconds, a little over six hours, is told as "6h".
  // Should no integer come out, it says 0.
  const auto hours = num_text::truncate_to_integer(std::floor(waited_s / 3600.0)).value_or(0);
  return str(plan) + " never got going again after " + std::to_string(hours) +
         "h waiting. Stopping the program; it will run at its next scheduled time.";
}

std::string canceled_on_robot(std::string_view plan) {
  return str(plan) +
         " was ended on the robot, so Corvale will not send it back out to finish. The program runs again at its next "
         "scheduled time.";
}

std::string parked_without_record(std::string_view plan) {
  return str(plan) +
         " was parked without a record of why, so Corvale will not send it out again on its own. Start it again when "
         "you are ready.";
}

std::string nearly_full(std::string_view plan, double battery) {
  return str(plan) + " stopped with a nearly full battery (" + whole(battery) +
         "%), so it did not go home to charge. Corvale will not send it out again on its own: something stopped it, "
         "and it would meet the same thing. Start it again when you know the way is clear.";
}

std::string kept_stopping(std::string_view plan, int restarts) {
  return str(plan) + " kept stopping early (" + std::to_string(restarts) +
         " restarts). Stopping the program rather than sending it out again.";
}

// With "plan 7", 40 and the phrase from measured_level(62, 0.4) this reads: Carrying on with plan
// 7 from 40%. It waited for 62%, enough for the 60% still to mow rather than a full charge. At
// zero percent the "from" part is left out, as the plan starts at its beginning.
std::string resumed(std::string_view plan, int resume_percent, const std::optional<std::string>& why) {
  std::string sentence = "Carrying on with " + str(plan);
  if (resume_percent != 0) sentence += " from " + std::to_string(resume_percent) + "%";
  sentence += ".";
  if (why) sentence += " It waited for " + *why + ".";
  return sentence;
}

// Also works as a marker: resume_or_wait compares the reason it got with this text to decide
// whether to explain the wait. Take the phrase from here rather than writing it out elsewhere.
std::string usual_level() { return "the usual level"; }

// `need` is a percentage but `progress` is a fraction from 0 to 1. The result is a phrase without
// a full stop, because resumed adds one.
std::string measured_level(double need, double progress) {
  return whole(need) + "%, enough for the " + whole((1.0 - progress) * 100.0) +
         "% still to mow rather than a full charge";
}

std::string zone_switched(std::string_view zone, bool on) {
  return std::string("Turned ") + (on ? "on" : "off") + " the \u201c" + str(zone) + "\u201d no-go zone.";
}

}  // namespace corvale::scheduler::text
