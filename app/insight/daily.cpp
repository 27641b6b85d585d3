/*
 * Folds a day's rows into one JSON record in a single pass and lists the finished local days that
 * have no record yet. summarize carries the previous timestamp, the previous working flag and the
 * last area figure per plan from row to row, so its rows must arrive in time order. Dates move
 * through mktime and localtime_r rather than by adding 86400 seconds, which keeps them right
 * across clock changes. iso gives the text form that days_to_summarize compares with the days
 * already known.
 */
#include "app/insight/daily.h"

#include <algorithm>
#include <cmath>
#include <ctime>
#include <map>
#include <set>

#include "app/base/num_text.h"
#include "app/insight/row_columns.h"

namespace corvale::daily {
namespace {

// Text is parsed and a real is truncated, so a code stored under another type still compares as a
// number. NULL or unreadable text gives an absent result.
std::optional<std::int64_t> integer_of(const sqlite::Value& value) {
  if (value.is_integer()) return value.integer();
  if (value.is_real()) return num_text::truncate_to_integer(*value.real());
  if (value.is_text()) return num_text::parse_integer(*value.text());
  return std::nullopt;
}

// Infinities and NaN are dropped here, so the gaps, rises and min/max in summarize work on finite
// numbers only.
std::optional<double> number_of(const sqlite::Value& value) {
  std::optional<double> x = value.is_text() ? num_text::parse_real(*value.text()) : value.real();
  if (!x || !std::isfinite(*x)) return std::nullopt;
  return x;
}

// A value as text, as it would be written out ("7" for an integer 7).
std::string text_of(const sqlite::Value& value) {
  if (value.is_integer()) return std::to_string(*value.integer());
  if (value.is_real()) return num_text::real_to_text(*value.real());
  return value.text().value_or("");
}

// The local midnight starting `date` (mktime normalises a day past the month's end).
double local_midnight(int year, int month, int day) {
  std::tm local{};
  local.tm_year = year - 1900;
  local.tm_mon = month - 1;
  local.tm_mday = day;
  local.tm_isdst = -1;  // let the zone say whether summer time is in force that day
  return static_cast<double>(std::mktime(&local));
}

// Works at noon, so a clock change around midnight cannot tip the result into a neighbouring date.
// mktime normalises the overflow in place: 31 January becomes 32 January and reads back as 1
// February.
Date next_day(const Date& date) {
  std::tm noon{};
  noon.tm_year = date.year - 1900;
  noon.tm_mon = date.month - 1;
  noon.tm_mday = date.day + 1;
  noon.tm_hour = 12;
  noon.tm_isdst = -1;
  std::mktime(&noon);
  return {noon.tm_year + 1900, noon.tm_mon + 1, noon.tm_mday};
}

bool before(const Date& a, const Date& b) {
  return std::tie(a.year, a.month, a.day) < std::tie(b.year, b.month, b.day);
}

}  // namespace

std::string iso(const Date& date) {
  char text[16];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d", date.year, date.month, date.day);
  return text;
}

std::optional<Date> parse_iso(std::string_view text) {
  int y = 0, m = 0, d = 0;
  char tail = 0;
  // The trailing %c has to stay unmatched. 2026-08-04 converts exactly three fields, while
  // 2026-8-004 is also ten characters long but leaves a 4 for %c, makes four and is refused.
  if (text.size() != 10 || std::sscanf(std::string(text).c_str(), "%4d-%2d-%2d%c", &y, &m, &d, &tail) != 3) {
    return std::nullopt;
  }
  if (m < 1 || m > 12 || d < 1 || d > 31) return std::nullopt;
  return Date{y, m, d};
}

Date local_date(double ts) {
  // Rounds down rather than towards zero, so -0.5 belongs to the second before the epoch.
  const std::time_t t = static_cast<std::time_t>(std::floor(ts));
  std::tm local{};
  localtime_r(&t, &local);
  return {local.tm_year + 1900, local.tm_mon + 1, local.tm_mday};
}

// The end is computed just as the next date's start is, so neighbouring days share a bound with no
// gap or overlap.
std::pair<double, double> day_bounds(const Date& date) {
  return {local_midnight(date.year, date.month, date.day), local_midnight(date.year, date.month, date.day + 1)};
}

Json summarize(const sqlite::Rows& rows, const std::string& serial, const std::string& day) {
  const row_columns::Column ts(rows, "ts"), state(rows, "working_state"), plan(rows, "plan_id"),
      finished(rows, "plan_area_finished"), battery(rows, "battery_capacity");
  std::array<row_columns::Column, FAULT_COLUMNS.size()> fault_columns;
  for (std::size_t i = 0; i < FAULT_COLUMNS.size(); ++i) fault_columns[i] = row_columns::Column(rows, FAULT_COLUMNS[i]);

  std::int64_t samples = 0;
  std::optional<double> first_ts, last_ts, previous_ts, battery_min, battery_max;
  bool previous_working = false;
  double working_s = 0.0, cut_m2 = 0.0;
  std::map<std::string, double> last_finished;  // per plan id ("" for none)
  std::set<std::pair<std::string, std::string>> faults;
  for (const sqlite::Row& row : rows) {
    const std::optional<double> at = number_of(ts(row));
    // A row without a readable time is skipped whole: it is not counted as a sample and adds no
    // area, battery or fault figure.
    if (!at) continue;
    ++samples;
    if (!first_ts) first_ts = at;
    last_ts = at;

    // A row without a working state carries the last one over, but adds no time itself.
    const sqlite::Value& ws = state(row);
    if (!ws.is_null()) {
      const std::optional<std::int64_t> code = integer_of(ws);
      const bool working = code.has_value() && *code != 0;
      const double gap = previous_ts ? *at - *previous_ts : 0.0;
      // Time counts only between two working samples at most GAP_S apart. Working samples at 0,
      // 30, 60 and 200 s give 60 s, because the last gap of 140 s is left out.
      if (previous_working && working && gap > 0.0 && gap <= GAP_S) working_s += gap;
      previous_working = working;
    }
    // Moves on even for a row without a state, so the next gap starts at that row: working at 0 s,
    // no state at 30 s and working at 60 s add 30 s.
    previous_ts = at;

    if (std::optional<double> total = number_of(finished(row))) {
      // The prefix keeps a plan whose id is empty text ("p") apart from a row with no plan ("").
      const std::string key = plan(row).is_null() ? std::string() : "p" + text_of(plan(row));
      auto last = last_finished.find(key);
      if (last != last_finished.end()) {
        const double rise = *total - last->second;
        // A plan's first figure is only a baseline. A fall, or a rise above RESET_M2, adds nothing
        // but becomes the new baseline below: 10, 30, 5, 12 gives 20 + 7 = 27.
        if (rise > 0.0 && rise <= RESET_M2) cut_m2 += rise;
      }
      last_finished[key] = *total;
    }
    if (std::optional<double> pct = number_of(battery(row))) {
      battery_min = battery_min ? std::min(*battery_min, *pct) : *pct;
      battery_max = battery_max ? std::max(*battery_max, *pct) : *pct;
    }
    for (std::size_t i = 0; i < FAULT_COLUMNS.size(); ++i) {
      const sqlite::Value& v = fault_columns[i](row);
      if (v.is_null()) continue;
      const std::string text = text_of(v);
      // Zero means no fault. A real zero is tested by value because its text need not be "0".
      if (text.empty() || text == "0" || (v.is_real() && *v.real() == 0.0)) continue;
      // The set holds column and text together, so a repeated code counts once, but the same code
      // in two columns counts twice.
      faults.insert({std::string(FAULT_COLUMNS[i]), text});
    }
  }
  auto optional_json = [](const std::optional<double>& x) { return x ? Json(*x) : Json(nullptr); };
  return Json{{"serial", serial},
              {"day", day},
              {"samples", samples},
              {"hours_working", num_text::round_half_even(working_s / 3600.0, 3)},
              {"area_cut_m2", num_text::round_half_even(cut_m2, 1)},
              {"battery_min", optional_json(battery_min)},
              {"battery_max", optional_json(battery_max)},
              {"faults", static_cast<std::int64_t>(faults.size())},
              {"first_ts", optional_json(first_ts)},
              {"last_ts", optional_json(last_ts)}};
}

std::vector<Date> days_to_summarize(const std::vector<std::string>& known_days, std::optional<double> oldest_ts,
                                    double now) {
  std::vector<Date> days;
  if (!oldest_ts || !std::isfinite(*oldest_ts)) return days;
  const std::set<std::string> known(known_days.begin(), known_days.end());
  const Date today = local_date(now);
  // Today is left out because it is still running. If the oldest sample is dated today or later,
  // the loop does not run and the list is empty.
  for (Date day = local_date(*oldest_ts); before(day, today); day = next_day(day)) {
    if (!known.contains(iso(day))) days.push_back(day);
  }
  return days;
}

}  // namespace corvale::daily
