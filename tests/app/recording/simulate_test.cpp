/*
 * Generates simulated captures in a temporary folder, reads them back line by line and checks
 * their contents, then tests the pieces they are built from on their own. The reader parses each
 * line and undoes the compressed form of a payload, so compressed and plain captures can be
 * compared as the same JSON. Checksums are worked out again here, and positions are compared
 * through the analysis and store code, so the simulator is not judged by its own arithmetic.
 * Because a seed fixes the output, line counts, timestamps and even the full text of a line can be
 * asserted.
 */
#include "app/recording/simulate.h"

#include <fstream>
#include <set>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "analysis/local_frame.h"
#include "app/base/codec.h"
#include "app/base/json_text.h"
#include "app/store/fields.h"
#include "tests/fakes/temp_dir.h"

namespace corvale::simulate {
namespace {

// One capture line in both forms, so tests can check how it was written as well as what it says.
// Lines are told apart by the end of the topic, and whatever is not a status line is treated as a
// heartbeat.
struct Line {
  Json object;   // the capture line as written
  Json payload;  // `data`, or `payload_hex` decoded
  bool is_status() const { return object["topic"].get<std::string>().ends_with("/DeviceMSG"); }
};

// Takes two digits at a time as one byte: "4a0F" becomes 0x4A and 0x0F. The text needs an even
// number of digits, and std::stoi throws if a pair does not start with a hex digit.
std::string bytes_from_hex(const std::string& hex) {
  std::string bytes;
  for (std::size_t i = 0; i < hex.size(); i += 2) bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  return bytes;
}

// A file that cannot be opened gives an empty list, not an error, so tests check the number of
// lines before relying on them. The newline at the end of the file does not add an empty line.
std::vector<std::string> text_lines(const std::filesystem::path& path) {
  std::ifstream file(path);
  std::vector<std::string> lines;
  for (std::string text; std::getline(file, text);) lines.push_back(text);
  return lines;
}

std::vector<Line> read_capture(const std::filesystem::path& path) {
  std::vector<Line> lines;
  for (const std::string& text : text_lines(path)) {
    Line line{json_text::parse(text), {}};
    // The form is chosen line by line, because a compressed capture still writes its heartbeats as
    // plain `data`.
    line.payload = line.object.contains("payload_hex")
                       ? codec::decode(bytes_from_hex(line.object["payload_hex"].get<std::string>()))
                       : line.object["data"];
    lines.push_back(std::move(line));
  }
  return lines;
}

// The NMEA rule, worked out here: the XOR of everything between "$" and "*".
bool checksum_valid(const std::string& sentence) {
  // The sentence must not be empty, since its first character is read unchecked. The two digits
  // must be upper case and end the text, so a trailing line break would make the check fail.
  std::size_t star = sentence.find('*');
  if (sentence.front() != '$' || star == std::string::npos) return false;
  int sum = 0;
  for (std::size_t i = 1; i < star; ++i) sum ^= static_cast<unsigned char>(sentence[i]);
  return sentence.substr(star + 1) == fmt::format("{:02X}", sum);
}

// Empty fields are kept, so a field's index does not depend on whether its neighbours are filled:
// "a,,b" gives "a", "" and "b". Text without the separator comes back as a single part.
std::vector<std::string> split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (std::size_t end; (end = text.find(separator, start)) != std::string::npos; start = end + 1) {
    parts.push_back(text.substr(start, end - start));
  }
  parts.push_back(text.substr(start));
  return parts;
}

// The keys come in the object's own order. Tests compare them with "ts", "topic", "data", which is
// not alphabetical, so they also check that the order of writing survives parsing.
std::vector<std::string> keys_of(const Json& object) {
  std::vector<std::string> keys;
  for (const auto& [key, value] : object.items()) keys.push_back(key);
  return keys;
}

// The folder is a member, so each test gets a new one and file names can repeat between tests.
// capture() only builds a path and creates nothing.
class SimulateTest : public ::testing::Test {
 protected:
  std::filesystem::path capture(std::string_view name = "capture.jsonl") const { return dir_.path() / name; }
  testing::TempDir dir_;
};

// ---- the default session ----

TEST_F(SimulateTest, TheDefaultSessionHasItsLinesValidSentencesAndDegradesOnlyInsideTheDeadZone) {
  SimSummary summary = generate(capture());
  // The path has 80 stripes of 63 points, one status line per point, which makes 5040 lines and,
  // at one a second, 5040 s.
  EXPECT_EQ(summary.samples, 5040);
  EXPECT_EQ(summary.duration_s, 5040.0);
  EXPECT_EQ(summary.serial, "SIMULATED0001");
  EXPECT_EQ(summary.dead_zones, DEFAULT_DEAD_ZONES);

  std::vector<Line> lines = read_capture(capture());
  std::int64_t statuses = 0, heartbeats = 0, degraded = 0;
  double last_ts = 0;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const Line& line = lines[i];
    // Looking back at lines[i - 1] relies on the capture opening with a status line.
    if (!line.is_status()) {
      ++heartbeats;
      // Right after the status line of the same moment, every 30 lines.
      EXPECT_EQ(line.object["ts"], lines[i - 1].object["ts"]);
      EXPECT_EQ(line.object["data"], (Json{{"working_state", 1}}));
      // The count already includes the status line just before, so heartbeats are due when it
      // stands at 1, 31, 61 and so on. Over 5040 status lines that makes 168.
      EXPECT_EQ((statuses - 1) % 30, 0);
      continue;
    }
    ++statuses;
    last_ts = line.object["ts"].get<double>();
    int rtk = line.payload["RTKMSG"]["status"].get<int>();
    int satellites = line.payload["RTKMSG"]["sat_num"].get<int>();
    if (rtk != RTK_FIXED) ++degraded;
    double x = line.payload["CombinedOdom"]["x"].get<double>(), y = line.payload["CombinedOdom"]["y"].get<double>();
    // Zero severity means on or beyond the zone's edge, where the fix has to hold. Inside the zone
    // no single point is required to degrade; the test only asks, further down, that some do.
    if (DEFAULT_DEAD_ZONES.front().severity(x, y) <= 0) {
      EXPECT_EQ(rtk, RTK_FIXED) << x << ", " << y;
      EXPECT_TRUE(satellites >= 18 && satellites <= 26) << satellites;
    }
    std::string gga = line.payload["rtk_base_data"]["rover"]["gngga"].get<std::string>();
    // A malformed sentence stops the test here, before its fields are read by index.
    ASSERT_TRUE(checksum_valid(gga)) << gga;
    std::vector<std::string> parts = split(gga, ',');
    // Index 0 is the sentence name, so the fix quality is at 6 and the satellite count at 7. Both
    // must agree with the RTK message in the same payload.
    EXPECT_EQ(parts[6], rtk == RTK_FIXED ? "4" : "5") << gga;
    EXPECT_EQ(parts[7], std::to_string(satellites)) << gga;
  }
  EXPECT_EQ(statuses, 5040);
  EXPECT_EQ(heartbeats, 168);
  EXPECT_EQ(degraded, summary.degraded_samples);
  EXPECT_GT(degraded, 0);
  EXPECT_EQ(last_ts, 1754000000.0 + 5039);
}

TEST_F(SimulateTest, WithoutDeadZonesNothingDegrades) { EXPECT_EQ(generate(capture(), {}, {}).degraded_samples, 0); }

TEST_F(SimulateTest, TheSentencesPositionMatchesTheLocalFrame) {
  generate(capture(), {}, DEFAULT_DEAD_ZONES, 200);
  for (const Line& line : read_capture(capture())) {
    if (!line.is_status()) continue;
    double x = line.payload["CombinedOdom"]["x"].get<double>(), y = line.payload["CombinedOdom"]["y"].get<double>();
    analysis::LatLon expected = analysis::local_to_gps(ORIGIN_LAT, ORIGIN_LON, x, y);
    // The store's own extraction reads the position out of the sentence, so this also covers the
    // way from a simulated line to a stored row.
    std::vector<fields::FieldValue> row = fields::extract_all(line.payload);
    // The sentence carries seven decimals of a minute, a step of about 1.7e-9 degrees, so rounding
    // the text stays well within the tolerance.
    EXPECT_NEAR(std::get<double>(fields::value_of(row, "latitude")), expected.lat, 1e-8);
    EXPECT_NEAR(std::get<double>(fields::value_of(row, "longitude")), expected.lon, 1e-8);
  }
}

TEST_F(SimulateTest, PlainPayloadsMatchTheCompressedOnesThroughTheCodec) {
  SimConfig plain;
  plain.compress = false;
  generate(capture("hex.jsonl"));
  generate(capture("plain.jsonl"), plain);
  std::vector<Line> hex = read_capture(capture("hex.jsonl")), data = read_capture(capture("plain.jsonl"));
  ASSERT_EQ(hex.size(), data.size());
  for (std::size_t i = 0; i < hex.size(); ++i) {
    ASSERT_EQ(hex[i].payload, data[i].payload) << "line " << i + 1;
    // Heartbeats are plain in both captures, so only status lines differ in their keys.
    if (!data[i].is_status()) continue;
    EXPECT_EQ(keys_of(hex[i].object), (std::vector<std::string>{"ts", "topic", "payload_hex"}));
    EXPECT_EQ(keys_of(data[i].object), (std::vector<std::string>{"ts", "topic", "data"}));
  }
}

TEST_F(SimulateTest, TheFirstLineOfASeedIsTheSameEveryTime) {
  SimConfig config;
  config.compress = false;
  generate(capture(), config, DEFAULT_DEAD_ZONES, 1);
  std::vector<std::string> lines = text_lines(capture());
  // Even a session of one sample has its heartbeat, because the first status line is followed by
  // one.
  ASSERT_EQ(lines.size(), 2u);
  // The whole text is compared, so a change in key order, number format, rounding or random values
  // shows up here.
  EXPECT_EQ(
      lines[0],
      R"({"ts": 1754000000.0, "topic": "snowbot/SIMULATED0001/device/DeviceMSG", "data": {"version": "3.13.0", )"
      R"("CombinedOdom": {"x": 0.0, "y": 0.0, "phi": 0.0}, "RTKMSG": {"status": 4, "sat_num": 23}, )"
      R"("rtk_base_data": {"rover": {"gngga": "$GNGGA,120000.00,4430.0000000,N,08930.0000000,W,4,23,0.6,300.000,M,)"
      R"(-33.000,M,0.4,0000*64"}}, "BatteryMSG": {"capacity": 95.0, "voltage": 54.2, "current": -8.59, "health": 98, )"
      R"("status": 0, "temp_err": 0, "temperature1": 23.6, "temperature2": 23.8, "temperature3": 24.0, )"
      R"("temperature4": 30.2, "temperature5": 23.6, "temperature6": 24.3}, "StateMSG": {"working_state": 1, )"
      R"("error_code": 0, "stuck": 0, "obstacle": 0, "on_going_planning": 1, "planning_paused": 0, )"
      R"("on_going_recharging": 0, "person_detect_status": 0, "robot_follow_state": 0, "enable_sound": 1, )"
      R"("volume": 0.7}, "HeadMsg": {"head_type": 3}, "HeadSerialMsg": {"head_sn": "SIMHEAD0001"}, )"
      R"("BodyVersionMsg": {"body_fw_version": "3.13.0"}, "HeadAndVersionCheck": {"head_firmware_version": )"
      R"("3.13.0"}, "LedInfoMSG": {"led_head": 0}, "WifiInfo": {"signal": -62}, "net_module_status": )"
      R"({"lte_rssi": -85}, "halow_status": {"strength": -74}, "route_priority": {"hg0": 0, "wlan0": 1, )"
      R"("wwan0": -1}, "EletricMSG": {"body_ambient_ntc_temp": 18.1}, "RunningStatusMSG": {"rain_sensor_data": 0}, )"
      R"("mower_head_info01": {"rain_sensor": 0}}})");
  EXPECT_EQ(
      lines[1],
      R"({"ts": 1754000000.0, "topic": "snowbot/SIMULATED0001/device/heart_beat", "data": {"working_state": 1}})");
}

// ---- limits and settings ----

TEST_F(SimulateTest, MaxSamplesCutsTheSessionShort) {
  // The folders in this path do not exist yet, so generate() has to create them.
  SimSummary summary = generate(capture("nested/folder/short.jsonl"), {}, DEFAULT_DEAD_ZONES, 10);
  EXPECT_EQ(summary.samples, 10);
  // The duration counts ten samples of one second each, although the first and last timestamps are
  // only 9 s apart.
  EXPECT_EQ(summary.duration_s, 10.0);
  std::vector<Line> lines = read_capture(capture("nested/folder/short.jsonl"));
  EXPECT_EQ(lines.size(), 11u);
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [](const Line& l) { return !l.is_status(); }), 1);
}

// A session placed to end at a moment has its last status line there, whatever cuts it
// short, and its first one that much earlier; the rest of the capture is as the fixed start
// gives it.
TEST_F(SimulateTest, ASessionEndingAtAMomentHasItsLastLineThere) {
  constexpr double END = 1772366400.0;
  struct Case {
    const char* what;
    double hz;
    double width;
    std::int64_t max_samples;
    double first;  // the first status line's time
  };
  // The first time is the end minus one interval fewer than there are lines: ten lines a second
  // apart start 9 s earlier. At two a second the points lie closer together, giving 10,080 lines
  // and a start 10,079 / 2 = 5039.5 s earlier. A single line starts at the end itself.
  for (const Case& c :
       {Case{"the default", 1.0, 40.0, MAX_SAMPLES, END - 5039.0}, Case{"cut at ten", 1.0, 40.0, 10, END - 9.0},
        Case{"twice a second", 2.0, 40.0, MAX_SAMPLES, END - 10079 / 2.0}, Case{"one line", 1.0, 0.0, 1, END}}) {
    SimConfig config;
    config.hz = c.hz;
    config.width = c.width;
    const SimConfig placed = ending_at(config, END, c.max_samples);
    EXPECT_NEAR(placed.start_ts, c.first, 1e-6) << c.what;
    // The cases share one path, so each capture has to replace the previous one; appended lines
    // would leave the wrong first time.
    generate(capture(), placed, DEFAULT_DEAD_ZONES, c.max_samples);
    std::vector<Line> lines = read_capture(capture());
    std::vector<double> times;
    for (const Line& line : lines) {
      if (line.is_status()) times.push_back(line.object["ts"].get<double>());
    }
    ASSERT_FALSE(times.empty()) << c.what;
    EXPECT_NEAR(times.front(), c.first, 1e-3) << c.what;
    EXPECT_NEAR(times.back(), END, 1e-3) << c.what;
    // The last line of the file may be a heartbeat, which the list of status times leaves out, so
    // it is checked separately.
    EXPECT_LE(lines.back().object["ts"].get<double>(), END + 1e-3) << c.what << ": nothing after the end";
  }
  EXPECT_THROW(ending_at({.hz = 0}, END), ValueError);
}

TEST_F(SimulateTest, TheBatteryNeverReadsBelowZero) {
  SimConfig config;
  // At ten seconds a line this drains about 2.8 points per line, so a battery starting near 95 is
  // empty after some 35 of the 100 lines. The rest of the lines test the floor.
  config.battery_per_hour = 1000.0;
  config.hz = 0.1;  // ten seconds a line: the drain empties it within the session
  generate(capture(), config, DEFAULT_DEAD_ZONES, 100);
  // Starts below the valid range, so a capture without status lines fails the final comparison
  // with 0.
  double last = -1;
  for (const Line& line : read_capture(capture())) {
    if (!line.is_status()) continue;
    last = line.payload["BatteryMSG"]["capacity"].get<double>();
    EXPECT_GE(last, 0.0);
  }
  EXPECT_EQ(last, 0.0);
}

TEST_F(SimulateTest, BadSettingsAreRefusedNamingTheSetting) {
  // The change is a plain function pointer, so the lambdas in the table cannot capture anything.
  struct Case {
    const char* name;
    void (*change)(SimConfig&);
    const char* mentions;
  };
  for (const Case& c : {
           Case{"rate", [](SimConfig& s) { s.hz = 0; }, "hz"},
           Case{"speed", [](SimConfig& s) { s.speed = -1; }, "speed"},
           Case{"spacing", [](SimConfig& s) { s.stripe_spacing = std::nan(""); }, "stripe spacing"},
           Case{"height", [](SimConfig& s) { s.height = -5; }, "height"},
           Case{"serial", [](SimConfig& s) { s.serial = "a/b"; }, "serial"},
       }) {
    // Each case starts from the defaults and spoils one setting, so the error can only be about
    // that one. The serial is refused for its slash, which would add a level to the topic it is
    // part of.
    SimConfig config;
    c.change(config);
    try {
      generate(capture(), config);
      // Reached only if generate() returned without throwing.
      ADD_FAILURE() << c.name << " was accepted";
    } catch (const ValueError& error) {
      EXPECT_NE(std::string(error.what()).find(c.mentions), std::string::npos) << error.what();
    }
  }
  EXPECT_THROW(generate(capture(), {}, {{1, 2, -1}}), ValueError);
  EXPECT_THROW(generate(capture(), {}, DEFAULT_DEAD_ZONES, -1), ValueError);
  // None of the refused calls left a file behind, so settings, zones and the sample limit are
  // checked before the capture is created.
  EXPECT_FALSE(std::filesystem::exists(capture()));
}

// ---- the pieces ----

TEST(MowingPath, EightyStripesOfSixtyThreePointsBackAndForth) {
  MowingPath path{SimConfig{}};
  std::vector<PathPoint> points;
  while (auto point = path.next()) points.push_back(*point);
  // Points lie 0.4 apart over a height of 25, so a stripe holds 63, from 0 to 24.8. The next
  // stripe is 0.5 further on and runs back from 25.0, not from where the last one stopped. The
  // eightieth is at 79 * 0.5 = 39.5.
  ASSERT_EQ(points.size(), 80u * 63u);
  EXPECT_EQ(points[0].y, 0.0);
  EXPECT_EQ(points[0].heading, 0.0);
  EXPECT_NEAR(points[62].y, 24.8, 1e-9);
  EXPECT_EQ(points[63].x, 0.5);
  EXPECT_EQ(points[63].y, 25.0);
  EXPECT_EQ(points[63].heading, 180.0);
  EXPECT_EQ(points.back().x, 39.5);
  SimConfig narrow;
  narrow.width = 0.2;  // less than one spacing: still one stripe
  MowingPath one(narrow);
  int count = 0;
  while (one.next()) ++count;
  EXPECT_EQ(count, 63);
}

TEST(DeadZone, SeverityFallsFromOneAtTheCentreToZeroAtTheRadius) {
  DeadZone zone{30, 18, 7};
  EXPECT_EQ(zone.severity(30, 18), 1.0);
  // Severity falls in a straight line with distance: 3.5 from the centre with a radius of 7 gives
  // 1 - 3.5 / 7 = 0.5. Far outside, the same sum would be negative, and it is held at 0.
  EXPECT_EQ(zone.severity(33.5, 18), 0.5);
  EXPECT_EQ(zone.severity(37, 18), 0.0);
  EXPECT_EQ(zone.severity(0, 0), 0.0);
  // A zone without a radius has no effect even at its centre, where the distance over the radius
  // would be 0 / 0.
  EXPECT_EQ((DeadZone{0, 0, 0}.severity(0, 0)), 0.0);
}

TEST(GgaSentence, QualityIsFourOnlyForFixedRtk) {
  for (auto [status, quality] : {std::pair{RTK_FIXED, "4"}, {RTK_FLOAT, "5"}, {RTK_SINGLE, "5"}, {RTK_NONE, "5"}}) {
    std::string sentence = gga_sentence(12.0, 3.0, status, 9);
    EXPECT_TRUE(checksum_valid(sentence)) << sentence;
    EXPECT_EQ(split(sentence, ',')[6], quality) << sentence;
  }
  // Position (0, 0) is the origin itself. The sentence writes degrees and minutes run together, so
  // 4430.0000000 is 44 degrees 30 minutes north and 08930.0000000 is 89 degrees 30 minutes west.
  EXPECT_EQ(gga_sentence(0, 0, RTK_FIXED, 23),
            "$GNGGA,120000.00,4430.0000000,N,08930.0000000,W,4,23,0.6,300.000,M,-33.000,M,0.4,0000*64");
  // The checksum function takes the bare text without "$" and "*". For "GPGGA" the characters
  // combine to 56 in hex.
  EXPECT_EQ(nmea_checksum("GPGGA"), fmt::format("{:02X}", 'G' ^ 'P' ^ 'G' ^ 'G' ^ 'A'));
}

TEST(SeededRandom, WholeNumbersIncludeBothEndsAndRealsStayInRange) {
  seeded_random::Random random(7);
  std::set<std::int64_t> seen;
  for (int i = 0; i < 2000; ++i) {
    std::int64_t n = random.integer(-3, 3);
    ASSERT_GE(n, -3);
    ASSERT_LE(n, 3);
    seen.insert(n);
    double u = random.uniform(-0.4, 0.4);
    ASSERT_GE(u, -0.4);
    // The upper end is excluded for real numbers, while whole numbers include it.
    ASSERT_LT(u, 0.4);
  }
  // All seven values from -3 to 3 must have come up. The seed is fixed, so this passes or fails
  // the same way on each run.
  EXPECT_EQ(seen.size(), 7u);
  EXPECT_EQ(random.integer(5, 5), 5);
  // Two generators with the same seed must stay in step, which also shows that they share no
  // state; drawing from one would otherwise move the other on.
  seeded_random::Random first(20260809), second(20260809);
  for (int i = 0; i < 10; ++i) EXPECT_EQ(first.unit(), second.unit());
}

}  // namespace
}  // namespace corvale::simulate
