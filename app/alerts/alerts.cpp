/*
 * Holds the catalogue of alert rules and planning codes, and turns raw robot readings into the
 * words an alert shows. Rules are looked up by key, and two of them, "error" and "hardware_fault",
 * also have a list of coded fields. For those, matched_code reads each field from the state,
 * builds a tag from the field and its code, and passes over tags that are muted. The same tag text
 * can be checked by tag_ok and put into words by describe_tag, so these functions must agree on
 * its form.
 */
#include "app/alerts/alerts.h"

#include <algorithm>
#include <cmath>

#include "app/alerts/readings.h"
#include "app/base/num_text.h"

namespace corvale::alerts {

// The array size is fixed: an entry too many does not compile, but one too few leaves a default
// entry at the end, so change the count along with the list. Keys must stay unique, since by_key
// stops at the first match, and "error" and "hardware_fault" are also spelled out in coded_fields.
// Some texts quote their own limits: charging_stalled speaks of fifteen minutes and holds 900, so
// edit the two together. The three job rules set the last member to false; the others leave it at
// its default.
const std::array<Rule, 18> RULES = {{
    {"stuck", "Robot stuck",
     "The machine has been flagging itself stuck for long enough that it is not going to free itself.", CRITICAL, 300},
    {"struggling", "Struggling repeatedly",
     "It keeps catching and freeing itself in the same spell of work. Each one alone is nothing; this many "
     "together is the machine having a hard time somewhere.",
     INFO, 0},
    {"error", "Error reported", "The robot raised a fault code. Most need a person.", CRITICAL, 0},
    {"stopped_in_yard", "Stopped in the yard",
     "A job is open, the machine is not on the dock, and the wheels have not turned for a while. It has quietly "
     "given up somewhere.",
     CRITICAL, 240},
    {"hardware_fault", "Hardware fault reported",
     "The machine has raised a power, wheel, push-pod or cutting head fault. This is its own warning light, not "
     "an inference from symptoms. A blocked cutting motor is the one that stops the job: the robot gives up and "
     "drives itself home.",
     CRITICAL, 45},
    {"rtk_lost", "GPS fix lost",
     "The machine needs an RTK fix to move. Without one it stops where it stands, which is usually why it has "
     "stopped.",
     WARNING, 180},
    {"charging_stalled", "On the dock but not charging",
     "Raised when the machine is on the dock and the charging current has sat at nothing -- under 300 mA -- "
     "without moving for fifteen minutes. It does NOT use the battery percentage: that figure under-reads while "
     "charging and then jumps straight to 100%, so a full battery can honestly report 63%. A battery topping off "
     "shows a current that keeps falling; a stalled one shows a current that is flat and going nowhere, which is "
     "what this watches. Causes include a heat cutoff, a poor seat on the dock, a dirty contact or a failing "
     "charger, and the effect of all of them is the same: the next job starts late or runs long.",
     WARNING, 900},
    {"battery_overheated", "Battery too hot to charge",
     "Raised when the warmest of the six battery cells reaches 50 C, which is where Yarbo stops charging until "
     "the pack cools. That threshold is Yarbo's documented behavior rather than something measured here -- the "
     "hottest ever seen on the machine this was built against is 47 C, across 6,360 readings -- so it should be "
     "rare. It is the warmest single cell, which is the number the Yarbo app shows as the battery temperature.",
     WARNING, 120},
    {"battery_low", "Battery low away from the dock", "Low charge while not charging, so it may not make it home.",
     WARNING, 60},
    {"silent", "Lost contact with the robot",
     "Nothing has been heard for a while. Either it is off, or the network is down, or this computer cannot "
     "reach it.",
     WARNING, 0},
    {"left_the_yard", "Off the map",
     "The machine is beyond the edge of its own map. Everything it knows about where it may drive has run out, "
     "and it has no plan for whatever is out there: a road, a neighbor, a drop.",
     CRITICAL, 0},
    {"planning_failed", "The robot has given up on its route",
     "It has reported a planning fault and will sit where it is until somebody intervenes. No error code is "
     "set, the stuck flag stays clear and the plan simply disappears, so nothing else notices.",
     CRITICAL, 60},
    {"stranded", "Left sitting out in the yard",
     "Not working, not charging, not moving, and nowhere near the dock. Whatever it was doing has ended and it "
     "has not gone home.",
     CRITICAL, 600},
    {"not_getting_home", "Cannot get back to the dock",
     "The job has finished and the machine is driving, but it is not getting any closer to the charger. "
     "Something in its path it will not go past, real or imagined.",
     WARNING, 0},
    {"job_started", "Job started",
     "A mow began. Worth having on a schedule you cannot see from the window: it is the difference between "
     "knowing the machine went out at seven and finding out at lunchtime that it never did.",
     INFO, 0, false},
    {"job_charging_break", "Went back to charge mid-job",
     "The job is not finished. The robot went back to the dock to charge part way through, and the job stays "
     "open until it heads back out. Without this, a job that stops for a charge looks the same as one that "
     "finished, until nobody hears Job finished.",
     INFO, 60, false},
    {"job_finished", "Job finished", "The plan completed. Included because people like knowing.", INFO, 0, false},
    {"yarbo_sign_in", "Yarbo sign-in needed",
     "Corvale reaches your robot through your Yarbo account. With no sign-in, or once Yarbo stops accepting the "
     "saved password, nothing is recorded, alerted on or scheduled until you sign in again.",
     CRITICAL, 0},
}};

// Looked up by number, never by wording, which repeats: -23 and -88 share the same words. Where
// the middle text is empty, planning_words leaves that part out of the sentence. As with RULES,
// the array size has to follow the number of entries.
const std::array<PlanningCode, 19> PLANNING_CODES = {{
    {-2, "WP002", "Create Plan History Failed"},
    {-10, "WP003", "Plan Not Found"},
    {-11, "WP004", "Failed to Read Plan"},
    {-12, "WP005", "Failed to Calculate Route"},
    {-20, "WP006", "Outside Mapped Area"},
    {-21, "WP007", "Area Data Error"},
    {-22, "WP008", "Route Data Error"},
    {-23, "", "In No-Go Zone"},
    {-24, "", "Low Battery"},
    {-26, "WP012", "Module Position Failure"},
    {-30, "WP013", "Location Data Exception"},
    {-31, "WP014", "Docking Station Exception"},
    {-40, "", "Obstacle Mark Failed"},
    {-42, "", "Out of Boundary"},
    {-43, "WP016", "Unable to Navigate Obstacle"},
    {-44, "WP017", "Exceeded Boundary"},
    {-47, "", "Out of Boundary by more than 1.5 m"},
    {-88, "", "In No-Go Zone"},
    {-92, "WP025", "Out of Boundary"},
}};

// The pointer refers to the constant table itself, so it stays valid and must not be freed. An
// unknown key gives null, which callers have to test for.
const Rule* by_key(std::string_view key) {
  for (const Rule& rule : RULES) {
    if (rule.key == key) return &rule;
  }
  return nullptr;
}

// The same scan over TUNABLE_TIMES, again with null for a key that is not there.
const TunableTime* tunable_time(std::string_view key) {
  for (const TunableTime& time : TUNABLE_TIMES) {
    if (time.key == key) return &time;
  }
  return nullptr;
}

// For a rule without codes the span is empty, so the loop in matched_code does not run and nothing
// is matched.
std::span<const CodedField> coded_fields(std::string_view rule_key) {
  if (rule_key == "error") return ERROR_FIELDS;
  if (rule_key == "hardware_fault") return HARDWARE_FIELDS;
  return {};
}

std::optional<std::string_view> planning_code_hint(std::int64_t code) {
  // This code is not in PLANNING_CODES, so planning_words returns just "-41" for it; the hint
  // supplies the wording separately.
  if (code == -41) return "the app showed \u201cTrack Slippage\u201d for this code";
  return std::nullopt;
}

const sqlite::Value& State::get(std::string_view key) const {
  // The function returns a reference, so the value for a missing key has to outlive the call. One
  // shared constant serves every miss, and callers need not tell an absent key from a stored value
  // equal to it.
  static const sqlite::Value null;
  auto found = values.find(key);
  return found == values.end() ? null : found->second;
}

// The form is field, colon, whole number. matched_code compares this text with the muted set, so a
// change of form would stop tags already in such a set from matching.
std::string code_tag(std::string_view field, const sqlite::Value& code) {
  return std::string(field) + ":" + std::to_string(readings::integer(code));
}

namespace {

const CodedField* coded_field(std::string_view field) {
  // Searches the error fields before the hardware fields. The list of spans is temporary, but the
  // pointer returned is to an element of the underlying array, so it outlives the loop.
  for (const auto& list : {std::span<const CodedField>(ERROR_FIELDS), std::span<const CodedField>(HARDWARE_FIELDS)}) {
    for (const CodedField& coded : list) {
      if (coded.field == field) return &coded;
    }
  }
  return nullptr;
}

}  // namespace

// Accepts a tag only when the part before the first colon is a known coded field and everything
// after it parses as an integer. A second colon therefore ends up in the number part.
bool tag_ok(std::string_view tag) {
  const auto colon = tag.find(':');
  if (colon == std::string_view::npos) return false;
  return coded_field(tag.substr(0, colon)) && num_text::parse_integer(tag.substr(colon + 1));
}

// Never fails: a tag without a colon or with an unknown field comes back unchanged. The code part
// is copied as it stands, without the integer check that tag_ok makes.
std::string describe_tag(std::string_view tag) {
  const auto colon = tag.find(':');
  if (colon == std::string_view::npos) return std::string(tag);
  const CodedField* coded = coded_field(tag.substr(0, colon));
  // For a known field the words take the same form as in matched_code: label, "code", number.
  if (!coded) return std::string(tag);
  return std::string(coded->label) + " code " + std::string(tag.substr(colon + 1));
}

std::optional<std::pair<std::string, std::string>> matched_code(std::string_view rule_key, const State& state,
                                                                const std::set<std::string>& muted) {
  // The order of the field list decides which code is reported when several are set at once.
  for (const CodedField& coded : coded_fields(rule_key)) {
    const sqlite::Value& value = state.get(coded.field);
    if (!readings::truthy(value)) continue;
    std::string tag = code_tag(coded.field, value);
    // Moves on to the next field instead of returning, so muting one code does not hide another
    // that is active at the same time.
    if (muted.contains(tag)) continue;
    // The first of the pair is the tag, for comparing and muting; the second is the text for
    // people.
    return std::pair{tag, std::string(coded.label) + " code " + std::to_string(readings::integer(value))};
  }
  return std::nullopt;
}

std::string area_phrase(const sqlite::Value& m2) {
  constexpr double SQ_FT_PER_M2 = 10.763910416709722;
  constexpr double ACRE_M2 = 4046.8564224;
  const auto area = readings::number(m2);
  // Written as a negated comparison so that NaN is turned away along with zero and negative areas.
  // The empty result lets a caller append the phrase without a test.
  if (!area || !(*area > 0.0)) return "";
  // Rounds to a whole number with halves going to the even neighbour, so 2.5 becomes 2 and 3.5
  // becomes 4.
  const auto whole = [](double x) { return static_cast<std::int64_t>(num_text::round_half_even(x, 0)); };
  std::string text =
      num_text::grouped(whole(*area * SQ_FT_PER_M2)) + " sq ft (" + num_text::grouped(whole(*area)) + " m\u00b2";
  // Acres appear from a tenth of an acre, about 404.7 square metres. An area of 500 gives 5382 sq
  // ft, 500 square metres and 0.12 acres; an area of 100 gives 1076 sq ft and no acres. The
  // bracket opened above is closed by the return in both cases.
  if (*area >= ACRE_M2 / 10.0) text += ", " + num_text::fixed(*area / ACRE_M2, 2) + " acres";
  return text + ")";
}

std::string planning_words(std::int64_t code) {
  for (const PlanningCode& known : PLANNING_CODES) {
    if (known.code != code) continue;
    // Without a maker code the sentence goes straight to the words: -24 gives the number and "Low
    // Battery", while -12 gives the number, "WP005" and then its words.
    if (known.maker.empty()) return std::to_string(code) + ", which the Yarbo app calls " + std::string(known.words);
    return std::to_string(code) + ", which the Yarbo app calls " + std::string(known.maker) + ", " +
           std::string(known.words);
  }
  // An unlisted code is still reported, as the bare number.
  return std::to_string(code);
}

}  // namespace corvale::alerts
