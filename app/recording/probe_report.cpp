// The probe's fixed-width report, written to be pasted into a forum post as it stands.
#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "app/base/num_text.h"
#include "app/recording/probe.h"

namespace corvale::probe {
namespace {

const std::string HEAVY_RULE(62, '=');
const std::string LIGHT_RULE(62, '-');

using Lines = std::vector<std::string>;

// The separator goes between items, so an empty list gives an empty text and one item comes back
// unchanged. Joined with line breaks, the report therefore ends without one.
std::string joined(const std::vector<std::string>& items, std::string_view separator) {
  std::string text;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) text += separator;
    text += items[i];
  }
  return text;
}

void add_heading(Lines& lines, const ProbeResult& result) {
  lines.insert(lines.end(), {HEAVY_RULE, "YARBO TELEMETRY PROBE", HEAVY_RULE});
  lines.push_back("Listened for      " + num_text::fixed(result.duration, 1) + "s");
  // Robot time is shown when it differs from the listening time by more than a second, in either
  // direction: 60.0 against 60.8 adds no line, 60.0 against 300.0 does.
  if (std::fabs(result.captured_span - result.duration) > 1.0) {
    lines.push_back("Data spans        " + num_text::fixed(result.captured_span, 1) + "s of robot time");
  }
  lines.push_back(fmt::format("Messages          {}", result.total));
  lines.push_back("Serial(s)         " +
                  (result.serials.empty() ? std::string("none seen") : joined(result.serials, ", ")));
  lines.emplace_back();
}

void add_rates(Lines& lines, const ProbeResult& result) {
  lines.insert(lines.end(), {"MESSAGE RATES", LIGHT_RULE});
  if (result.total == 0) {
    lines.emplace_back("  Nothing arrived. Check the broker address, and that the robot is");
    lines.emplace_back("  awake — a docked, sleeping Yarbo publishes little or nothing.");
  }
  for (const TopicStats& topic : result.topics) {
    lines.push_back("  " + topic.kind);
    lines.push_back(fmt::format("    count            {}", topic.count));
    // The median, minimum and maximum below are dereferenced unchecked, so a topic without
    // intervals has to stop at its count.
    if (topic.intervals.empty()) continue;
    lines.push_back("    median interval  " + num_text::fixed(*topic.median_interval(), 2) + "s  (~" +
                    num_text::fixed(topic.rate_hz(), 2) + " Hz)");
    lines.push_back("    range            " + num_text::fixed(*topic.min_interval(), 2) + "s – " +
                    num_text::fixed(*topic.max_interval(), 2) + "s");
  }
  lines.emplace_back();
}

void add_position(Lines& lines, const ProbeResult& result) {
  lines.insert(lines.end(), {"POSITION  — decides whether a spatial map is viable", LIGHT_RULE});
  lines.push_back(fmt::format("  samples with x/y   {}", result.position_samples));
  lines.push_back(fmt::format("  distinct points    {}", result.distinct_positions));
  // Guards the dereferenced median; without intervals both lines are left out, while the path
  // length and the verdict still follow.
  if (!result.position_intervals.empty()) {
    lines.push_back("  median interval    " + num_text::fixed(*result.median_position_interval(), 2) + "s");
    lines.push_back("  effective rate     " + num_text::fixed(result.position_rate_hz(), 2) + " Hz");
  }
  lines.push_back("  path length        " + num_text::fixed(result.path_length_m, 1) + " m");
  lines.emplace_back();
  lines.push_back("  VERDICT: " + position_verdict(result));
  lines.emplace_back();
}

void add_rtk(Lines& lines, const ProbeResult& result) {
  lines.insert(lines.end(), {"RTK FIX TYPES", LIGHT_RULE});
  if (result.rtk_counts.empty()) lines.emplace_back("  No RTK data seen.");
  // Sorted as a copy because the result is const; the stable sort keeps statuses with equal counts
  // in the order they came in.
  std::vector<RtkCount> counts = result.rtk_counts;
  std::stable_sort(counts.begin(), counts.end(),
                   [](const RtkCount& a, const RtkCount& b) { return a.count > b.count; });
  // The sum has to be complete before the first share is worked out: counts of 30 and 10 give 40,
  // so the rows read 75.0% and 25.0%. With no entries the second loop does not run and nothing is
  // divided.
  std::int64_t all = 0;
  for (const RtkCount& entry : counts) all += entry.count;
  for (const RtkCount& entry : counts) {
    double share = 100.0 * static_cast<double>(entry.count) / static_cast<double>(all);
    lines.push_back(fmt::format("  {:>4}  {:<26} {:>6}  ({}%)", entry.status, rtk_label(entry.status), entry.count,
                                num_text::fixed(share, 1)));
  }
  lines.emplace_back();
}

void add_fields(Lines& lines, const ProbeResult& result) {
  lines.push_back(
      fmt::format("LIVE FIELDS ({} of {} changed value)", result.live_fields.size(), fields::FIELD_COLUMNS.size()));
  lines.push_back(LIGHT_RULE);
  if (result.live_fields.empty()) lines.emplace_back("  Nothing changed — the robot may be idle or docked.");
  for (const auto& [column, distinct] : result.live_fields) {
    lines.push_back(fmt::format("  {:<22} {} distinct values", column, distinct));
  }
  lines.emplace_back();
  // The blank line above already closes the live section, so with nothing missing the absent
  // section is dropped whole, heading included.
  if (result.missing_fields.empty()) return;
  lines.push_back(fmt::format("ABSENT ({}) — never appeared in any payload", result.missing_fields.size()));
  lines.push_back(LIGHT_RULE);
  lines.push_back("  " + joined(result.missing_fields, ", "));
  lines.emplace_back();
}

}  // namespace

// The checks run from too little data to enough. Movement has to be tested before the rate,
// because the texts further down quote the rate as that of a moving robot.
std::string position_verdict(const ProbeResult& result) {
  if (result.position_samples == 0) return "no position data at all — a heatmap is not possible from this source";
  if (!result.moved())
    return "the robot barely moved, so the rate is not meaningful. Re-run while it is actually mowing.";
  double rate = result.position_rate_hz();
  std::string hz = num_text::fixed(rate, 2);
  // The bands are tested from the top down: 0.5 Hz is a point every two seconds and 0.1 Hz one
  // every ten, so 0.25 Hz fails the first test and comes out as usable.
  if (rate >= 0.5) return hz + " Hz while moving — plenty for a continuous track";
  if (rate >= 0.1) return hz + " Hz — usable, expect a coarse track rather than a smooth one";
  return hz + " Hz — too sparse for a detailed map; only broad zones will work";
}

std::string format_report(const ProbeResult& result) {
  Lines lines;
  // The call order is the order of the sections. The helpers append to one list and finish with an
  // empty line, which a new section must do too to stay apart from the next.
  add_heading(lines, result);
  add_rates(lines, result);
  add_position(lines, result);
  add_rtk(lines, result);
  add_fields(lines, result);
  lines.push_back(HEAVY_RULE);
  return joined(lines, "\n");
}

}  // namespace corvale::probe
