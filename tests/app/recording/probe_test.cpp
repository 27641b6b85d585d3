/*
 * Checks the probe that listens to a robot's messages and reports whether they are good enough for
 * a map. Messages go one by one into a Probe, whose result is a ProbeResult of tallies, and
 * format_report turns that into text; run_probe does the feeding from a transport for a given
 * time. Some tests build messages by hand to control each timestamp, while the capture tests
 * replay a simulated session from a file. Time comes from a fake clock, so no test waits.
 */
#include "app/recording/probe.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "app/recording/simulate.h"
#include "app/transport/replay.h"
#include "tests/fakes/fake_clock.h"
#include "tests/fakes/scripted_transport.h"
#include "tests/fakes/temp_dir.h"

namespace corvale::probe {
namespace {

using testing::FakeClock;
using testing::ScriptedTransport;

transport::Message status(double ts, Json data, std::string_view serial = "R1") {
  return transport::Message("snowbot/" + std::string(serial) + "/device/DeviceMSG", ts, std::move(data));
}

// A payload with a position and a fix code. The default 4 is reported as an RTK fix, so tests
// about something else see one steady code.
Json at(double x, double y, int rtk = 4) {
  return {{"CombinedOdom", {{"x", x}, {"y", y}}}, {"RTKMSG", {{"status", rtk}}}};
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  // Splits at each newline and keeps blank lines, which the report uses between sections. The rest
  // after the last newline is added below, even when it is empty.
  for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    lines.push_back(text.substr(start, end - start));
  }
  lines.push_back(text.substr(start));
  return lines;
}

// Compares whole lines, so a wrong indent, width or trailing text fails where a search for part of
// the text would pass.
bool has_line(const std::string& report, std::string_view line) {
  for (const std::string& each : lines_of(report)) {
    if (each == line) return true;
  }
  return false;
}

// Joins the column names as the report does, so a newly added column does not break the expected
// text.
std::string all_columns() {
  std::string text;
  for (std::string_view column : fields::FIELD_COLUMNS) text += (text.empty() ? "" : ", ") + std::string(column);
  return text;
}

// ---- the report ----

TEST(ProbeReport, AnEmptyRunSaysNothingArrived) {
  FakeClock clock;
  ScriptedTransport transport(clock);
  ProbeResult result = run_probe(transport, 60.0, clock);
  // Each wait covers a quarter of a second: 60 s / 240 waits. The transport is stopped once even
  // though nothing arrived.
  EXPECT_EQ(transport.waits(), 240);
  EXPECT_EQ(transport.stops(), 1);
  std::string heavy(62, '='), light(62, '-');
  std::vector<std::string> expected = {
      heavy,
      "YARBO TELEMETRY PROBE",
      heavy,
      "Listened for      60.0s",
      "Data spans        0.0s of robot time",
      "Messages          0",
      "Serial(s)         none seen",
      "",
      "MESSAGE RATES",
      light,
      "  Nothing arrived. Check the broker address, and that the robot is",
      "  awake — a docked, sleeping Yarbo publishes little or nothing.",
      "",
      "POSITION  — decides whether a spatial map is viable",
      light,
      "  samples with x/y   0",
      "  distinct points    0",
      "  path length        0.0 m",
      "",
      "  VERDICT: no position data at all — a heatmap is not possible from this source",
      "",
      "RTK FIX TYPES",
      light,
      "  No RTK data seen.",
      "",
      "LIVE FIELDS (0 of " + std::to_string(fields::FIELD_COLUMNS.size()) + " changed value)",
      light,
      "  Nothing changed — the robot may be idle or docked.",
      "",
      "ABSENT (" + std::to_string(fields::FIELD_COLUMNS.size()) + ") — never appeared in any payload",
      light,
      "  " + all_columns(),
      "",
      heavy,
  };
  EXPECT_EQ(lines_of(format_report(result)), expected);
}

TEST(ProbeReport, RatesPositionsAndLiveFieldsOfAShortStream) {
  Probe probe;
  // Five positions at 100, 102, 104, 106 and 108 s, each 1.5 m further along x, make a path of 4 *
  // 1.5 = 6.0 m and a rate of 0.50 Hz. The heartbeat at 101 falls between them and must not split
  // their intervals. Of all fields x alone changes, as y, the fix code and the working state keep
  // one value each.
  probe.observe(status(100, at(0, 0)));
  probe.observe(transport::Message("snowbot/R1/device/heart_beat", 101, Json{{"working_state", 1}}));
  for (int i = 1; i < 5; ++i) probe.observe(status(100 + i * 2.0, at(i * 1.5, 0)));
  std::string report = format_report(probe.result(8.0));
  for (const std::string& line : std::vector<std::string>{
           "Listened for      8.0s",
           "Messages          6",
           "Serial(s)         R1",
           "  device_msg",
           "    count            5",
           "    median interval  2.00s  (~0.50 Hz)",
           "    range            2.00s – 2.00s",
           "  heart_beat",
           "    count            1",
           "  samples with x/y   5",
           "  distinct points    5",
           "  median interval    2.00s",
           "  effective rate     0.50 Hz",
           "  path length        6.0 m",
           "  VERDICT: 0.50 Hz while moving — plenty for a continuous track",
           "LIVE FIELDS (1 of " + std::to_string(fields::FIELD_COLUMNS.size()) + " changed value)",
           "  x                      5 distinct values",
       }) {
    EXPECT_TRUE(has_line(report, line)) << line << "\n" << report;
  }
  // The span (8 s of robot time) matches the listening time: no "Data spans" line.
  EXPECT_EQ(report.find("Data spans"), std::string::npos);
  EXPECT_EQ(report.back(), '=');
}

// The RTK rows of a report: the lines between the section's rule and its blank line.
std::vector<std::string> rtk_rows(const ProbeResult& result) {
  std::vector<std::string> lines = lines_of(format_report(result));
  // Two lines past the heading skips the heading itself and the rule under it. The section ends at
  // the next blank line.
  auto first = std::find(lines.begin(), lines.end(), "RTK FIX TYPES") + 2;
  return {first, std::find(first, lines.end(), "")};
}

TEST(ProbeReport, FixTypesPrintMostFrequentFirstWithTheirShares) {
  Probe probe;
  double ts = 0;
  // Fed in the reverse of the expected order, so the report has to sort. The counts add up to 100,
  // which makes each share equal to its count.
  for (auto [code, times] : {std::pair{1, 5}, {5, 15}, {4, 80}}) {
    for (int i = 0; i < times; ++i) probe.observe(status(ts++, at(0, 0, code)));
  }
  EXPECT_EQ(rtk_rows(probe.result()), (std::vector<std::string>{
                                          "     4  RTK fixed (Strong)             80  (80.0%)",
                                          "     5  RTK float (Medium)             15  (15.0%)",
                                          "     1  single (no correction)          5  (5.0%)",
                                      }));
}

TEST(ProbeReport, FixTypesOfEqualCountKeepTheOrderFirstSeen) {
  Probe probe;
  // Each code occurs twice, 2 of 6 or 33.3%. The rows must come out as 2, 0, 3, the order of first
  // arrival, and not sorted by code. Code 3 has no name of its own and prints as unknown.
  for (int code : {2, 0, 3, 3, 0, 2}) probe.observe(status(0, at(0, 0, code)));
  EXPECT_EQ(rtk_rows(probe.result()), (std::vector<std::string>{
                                          "     2  DGPS                            2  (33.3%)",
                                          "     0  no fix                          2  (33.3%)",
                                          "     3  unknown                         2  (33.3%)",
                                      }));
}

// ---- tallies ----

TEST(Probe, AColumnWithThreeHundredValuesReportsTheCap) {
  Probe probe;
  // Distinct values per column are counted up to 256, which bounds the memory of a long run. 300
  // different capacities therefore report 256, and every other column counts as missing.
  for (int i = 0; i < 300; ++i) probe.observe(status(i, Json{{"BatteryMSG", {{"capacity", i}}}}));
  ProbeResult result = probe.result();
  EXPECT_EQ(result.live_fields, (std::map<std::string, std::int64_t>{{"battery_capacity", 256}}));
  EXPECT_EQ(std::count(result.missing_fields.begin(), result.missing_fields.end(), "battery_capacity"), 0);
  EXPECT_EQ(result.missing_fields.size(), fields::FIELD_COLUMNS.size() - 1);
}

TEST(Probe, KindsSerialsAndSpanComeFromTheMessagesThemselves) {
  Probe probe;
  // Timestamps are out of order on purpose. The device messages at 10, 14 and 12 give the
  // intervals 4 and -2, in arrival order and with their sign. The span goes from the first message
  // to the last one received, 13 - 10 = 3, although one was stamped 20.
  probe.observe(status(10, at(0, 0), "R2"));
  probe.observe(transport::Message("snowbot/R1/device/heart_beat", 11, Json::object()));
  probe.observe(status(14, at(0, 0), "R1"));
  probe.observe(transport::Message("snowbot/R1/device/plan_feedback", 20, Json::object()));
  probe.observe(status(12, Json::array({1})));  // not an object: counted, nothing else
  probe.observe(transport::Message("elsewhere", 13, Json::object()));
  ProbeResult result = probe.result();
  EXPECT_EQ(result.total, 6);
  // Serials come out sorted, not in order of arrival, since R2 was heard first.
  EXPECT_EQ(result.serials, (std::vector<std::string>{"R1", "R2"}));
  EXPECT_EQ(result.captured_span, 3.0);  // last (13) minus first (10)
  ASSERT_EQ(result.topics.size(), 4u);
  EXPECT_EQ(result.topics[0].kind, "device_msg");
  EXPECT_EQ(result.topics[0].count, 3);
  EXPECT_EQ(result.topics[0].intervals, (std::vector<double>{4.0, -2.0}));
  EXPECT_EQ(result.topics[1].kind, "heart_beat");
  // One message has no interval, so there is no median and the rate is 0. The topic that matches
  // no known kind is gathered under "other".
  EXPECT_EQ(result.topics[1].median_interval(), std::nullopt);
  EXPECT_EQ(result.topics[1].rate_hz(), 0.0);
  EXPECT_EQ(result.topics[2].kind, "other");
  // The array payload adds to the message count but gives no position, and the two real samples
  // share one point.
  EXPECT_EQ(result.position_samples, 2);
  EXPECT_EQ(result.distinct_positions, 1);
}

TEST(TopicStats, MedianOfAnEvenCountIsTheMeanOfTheMiddleTwo) {
  // Unsorted on purpose: the middle two after sorting are 2 and 3, so the median is 2.5 s and the
  // rate 1 / 2.5 = 0.4 Hz. A median of 0 further down must give a rate of 0 and not a division by
  // zero.
  TopicStats stats{"device_msg", 5, {4.0, 1.0, 3.0, 2.0}};
  EXPECT_EQ(stats.median_interval(), 2.5);
  EXPECT_EQ(stats.min_interval(), 1.0);
  EXPECT_EQ(stats.max_interval(), 4.0);
  EXPECT_EQ(stats.rate_hz(), 0.4);
  EXPECT_EQ((TopicStats{"x", 2, {0.0}}.rate_hz()), 0.0);
}

struct VerdictCase {
  double path_length;
  double interval;  // median position interval
  const char* verdict;
};

TEST(Probe, PositionVerdicts) {
  // The distance is judged before the rate: 0.9 m of path gives the first verdict although one
  // position per second would be plenty. The others moved 50 m and differ by interval alone, where
  // 10 s is 0.10 Hz and 30 s rounds to 0.03 Hz.
  for (const VerdictCase& c : {
           VerdictCase{0.9, 1.0,
                       "the robot barely moved, so the rate is not meaningful. Re-run while it is actually mowing."},
           VerdictCase{50, 2.0, "0.50 Hz while moving — plenty for a continuous track"},
           VerdictCase{50, 10.0, "0.10 Hz — usable, expect a coarse track rather than a smooth one"},
           VerdictCase{50, 30.0, "0.03 Hz — too sparse for a detailed map; only broad zones will work"},
       }) {
    ProbeResult result;
    result.position_samples = 10;
    result.path_length_m = c.path_length;
    result.position_intervals = {c.interval, c.interval};
    EXPECT_EQ(position_verdict(result), c.verdict);
  }
  EXPECT_EQ(position_verdict(ProbeResult{}), "no position data at all — a heatmap is not possible from this source");
}

// ---- over a capture ----

class ProbeCapture : public ::testing::Test {
 protected:
  // Writes a simulated session to a file, replays it through run_probe and returns the result.
  // What the simulator says it wrote stays in summary_, so a test can compare the probe's tallies
  // with it.
  ProbeResult probe_capture(std::int64_t samples, double seconds) {
    std::filesystem::path capture = dir_.path() / "capture.jsonl";
    summary_ = simulate::generate(capture, {}, simulate::DEFAULT_DEAD_ZONES, samples);
    transport::ReplayTransport replay(capture);
    return run_probe(replay, seconds, clock_);
  }

  testing::TempDir dir_;
  FakeClock clock_;
  simulate::SimSummary summary_;
};

TEST_F(ProbeCapture, TenMinutesReadInAMomentPrintTheRobotTimeSpan) {
  // 601 samples one second apart span 600 s. The replay delivers them without pacing, so listening
  // time and robot time differ, and that difference is what makes the report print the span line.
  ProbeResult result = probe_capture(601, 2.0);
  EXPECT_EQ(result.duration, 0.0);  // the replay ran out before the fake clock moved
  EXPECT_EQ(result.captured_span, 600.0);
  EXPECT_TRUE(has_line(format_report(result), "Data spans        600.0s of robot time"));
}

TEST_F(ProbeCapture, TheSimulatedSessionsFixTypesAddUpToItsDegradedSamples) {
  ProbeResult result = probe_capture(simulate::MAX_SAMPLES, 60.0);
  ASSERT_EQ(summary_.samples, 5040);
  std::int64_t fixed = 0, all = 0;
  // Adds up the samples of each fix type and picks out the fixed ones. The total must equal the
  // samples written, so none is lost or counted twice, and whatever is not fixed must match the
  // simulator's own count of degraded samples.
  for (const RtkCount& entry : result.rtk_counts) {
    all += entry.count;
    if (entry.status == simulate::RTK_FIXED) fixed = entry.count;
  }
  EXPECT_EQ(all, summary_.samples);
  EXPECT_EQ(fixed, summary_.samples - summary_.degraded_samples);
  std::string report = format_report(result);
  double share = 100.0 * static_cast<double>(fixed) / static_cast<double>(all);
  // The expected row is built from the counted numbers with the report's column widths, so it
  // holds whatever number of samples the simulator degrades.
  EXPECT_TRUE(has_line(report, fmt::format("     4  RTK fixed (Strong)         {:>6}  ({:.1f}%)", fixed, share)))
      << report;
  EXPECT_TRUE(has_line(report, "  VERDICT: 1.00 Hz while moving — plenty for a continuous track")) << report;
  EXPECT_EQ(result.position_samples, 5040);
  EXPECT_EQ(result.serials, (std::vector<std::string>{"SIMULATED0001"}));
}

}  // namespace
}  // namespace corvale::probe
