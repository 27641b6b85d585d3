#include "app/store/fields.h"

#include <sqlite3.h>

#include <fstream>
#include <limits>
#include <span>
#include <sstream>

#include <gtest/gtest.h>

#include "app/base/codec.h"
#include "app/base/json_text.h"
#include "app/base/num_text.h"

namespace corvale::fields {
namespace {

constexpr std::monostate absent;
constexpr const char* kRoverGga = "$GNGGA,114955.00,4512.5,N,09023.45,W,4,24,0.6,262.55,M,-33.1,M,1.0,0001*6A";
constexpr const char* kBaseGga = "$GNGGA,114955.00,4512.4810,N,09023.4712,W,1,18,0.8,263.10,M,-33.1,M,,*5B";
constexpr const char* kHeading =
    "#HEADINGA,COM1,0,39.0,FINESTEERING,2318,298195.000,02000000,b1f6,16809;"
    "SOL_COMPUTED,NARROW_INT,0.4000,87.2461,-1.0342,0.0,0.2011,0.3105,\"999\",38,30,30,24,0,01,3,33*5d6e7f01";

// The golden notation: null, integer digits, a real as real_to_text writes it (always with
// a point or an exponent, so it never reads as an integer), a text as a JSON string.
std::string render(const FieldValue& value) {
  if (std::holds_alternative<std::monostate>(value)) return "null";
  if (const auto* n = std::get_if<std::int64_t>(&value)) return std::to_string(*n);
  if (const auto* x = std::get_if<double>(&value)) return num_text::real_to_text(*x);
  return json_text::compact(Json(std::get<std::string>(value)));
}

FieldValue column(std::string_view name, const Json& payload) {
  std::optional<std::size_t> index = column_index(name);
  if (!index) throw std::logic_error("no column " + std::string(name));
  return extract(FIELDS[*index], payload);
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string data_path(std::string_view name) {
  return std::string(CORVALE_SOURCE_DIR) + "/tests/app/data/" + std::string(name);
}

Json heading_payload(const std::string& log) { return {{"rtk_base_data", {{"rover", {{"heading", log}}}}}}; }

// One column of one payload, the payload given as its JSON text.
struct ColumnCase {
  const char* column;
  const char* payload;
  FieldValue expected;
};

void expect_columns(std::span<const ColumnCase> cases) {
  for (const ColumnCase& c : cases) {
    FieldValue got = column(c.column, Json::parse(c.payload));
    EXPECT_EQ(got, c.expected) << c.column << " of " << c.payload << " is " << render(got);
  }
}

TEST(FieldTable, HasTheColumnsInTableOrderWithTheirConversions) {
  ASSERT_EQ(FIELDS.size(), 159u);
  ASSERT_EQ(FIELD_COLUMNS.size(), 159u);
  int real = 0, integer = 0, text = 0, derived = 0;
  std::set<std::string_view> names;
  for (std::size_t i = 0; i < FIELDS.size(); ++i) {
    const FieldSpec& spec = FIELDS[i];
    EXPECT_EQ(FIELD_COLUMNS[i], spec.column);
    EXPECT_TRUE(names.insert(spec.column).second) << "twice: " << spec.column;
    EXPECT_EQ(column_index(spec.column), i);
    Convert expected = spec.sql_type == "REAL" ? to_real : spec.sql_type == "INTEGER" ? to_integer : to_text;
    real += spec.sql_type == "REAL";
    integer += spec.sql_type == "INTEGER";
    text += spec.sql_type == "TEXT";
    EXPECT_EQ(spec.convert, expected) << spec.column;
    if (spec.derive != nullptr) {
      ++derived;
      EXPECT_TRUE(spec.paths.empty()) << spec.column;
    } else {
      EXPECT_FALSE(spec.paths.empty()) << spec.column;
      EXPECT_EQ(spec.split.size(), spec.paths.size()) << spec.column;
    }
  }
  EXPECT_EQ(real, 75);
  EXPECT_EQ(integer, 69);
  EXPECT_EQ(text, 15);
  EXPECT_EQ(derived, 32);
  EXPECT_EQ(FIELD_COLUMNS.front(), "x");
  EXPECT_EQ(FIELD_COLUMNS[13], "latitude");
  EXPECT_EQ(FIELD_COLUMNS.back(), "camera_heating");
  EXPECT_EQ(column_index("no_such_column"), std::nullopt);
  EXPECT_THROW(value_of(std::vector<FieldValue>(159), "no_such_column"), ValueError);

  // 129 paths over 127 entries, two of them read by two columns each.
  EXPECT_EQ(KNOWN_PATHS.size(), 127u);
  for (const char* path : {"working_state", "HeartBeatMSG.working_state", "modebase_info.BaseName",
                           "rtcm_stats_queue.lora.lost_count", "EletricMSG.lwheel_current"}) {
    EXPECT_TRUE(KNOWN_PATHS.contains(path)) << path;
  }
  for (const char* path : {"rtk_base_data.rover.gngga", "system_info.cpu.Temperature", "route_priority.hg0"}) {
    EXPECT_FALSE(KNOWN_PATHS.contains(path)) << path;
  }
}

TEST(Conversions, IntegerRealAndTextOfEveryKindOfValue) {
  struct Case {
    const char* json;  // the value as the payload's JSON text has it
    FieldValue integer;
    FieldValue real;
    FieldValue text;
  };
  const std::int64_t max = std::numeric_limits<std::int64_t>::max(), min = std::numeric_limits<std::int64_t>::min();
  const Case cases[] = {
      {"true", 1, 1.0, "True"},
      {"false", 0, 0.0, "False"},
      {"42", 42, 42.0, "42"},
      {"-2.9", -2, -2.9, "-2.9"},
      {"3.0", 3, 3.0, "3.0"},
      {"0.1", 0, 0.1, "0.1"},
      {"1e-05", 0, 1e-05, "1e-05"},
      {"0.0001", 0, 0.0001, "0.0001"},
      {"1e16", 10000000000000000, 1e16, "1e+16"},
      {"10000000000000000", 10000000000000000, 1e16, "10000000000000000"},
      {"1e300", absent, 1e300, "1e+300"},
      {"9223372036854775807", max, 9223372036854775807.0, "9223372036854775807"},
      {"-9223372036854775808", min, -9223372036854775808.0, "-9223372036854775808"},
      {"9223372036854775808", absent, 9223372036854775808.0, "9223372036854775808"},  // unsigned, past int64
      {"9.3e18", absent, 9.3e18, "9.3e+18"},
      {"-9.223372036854775808e18", min, -9223372036854775808.0, "-9.223372036854776e+18"},
      {R"("3.7")", 3, 3.7, "3.7"},
      {R"(" 42 ")", 42, 42.0, " 42 "},
      {R"("-1.5e2")", -150, -150.0, "-1.5e2"},
      {R"("9007199254740993")", 9007199254740993, 9007199254740992.0, "9007199254740993"},  // exact as an integer
      {R"("1e400")", absent, absent, "1e400"},
      {R"("abc")", absent, absent, "abc"},
      {R"("")", absent, absent, ""},
      {R"("nan")", absent, absent, "nan"},
      {R"("inf")", absent, absent, "inf"},
      {R"("0x10")", absent, absent, "0x10"},
      {R"("1_000")", absent, absent, "1_000"},
      {R"({"a":1})", absent, absent, absent},
      {"[1]", absent, absent, absent},
      {"null", absent, absent, absent},
  };
  for (const Case& c : cases) {
    Json value = Json::parse(c.json);
    EXPECT_EQ(to_integer(value), c.integer) << c.json << " gives " << render(to_integer(value));
    EXPECT_EQ(to_real(value), c.real) << c.json << " gives " << render(to_real(value));
    EXPECT_EQ(to_text(value), c.text) << c.json << " gives " << render(to_text(value));
  }
}

TEST(Dig, StepsThroughObjectsOnly) {
  const Json payload = Json::parse(R"({"a":{"b":{"c":1},"l":[1,2]},"n":null,"s":"x"})");
  EXPECT_EQ(*dig(payload, "a.b.c"), 1);
  EXPECT_EQ(*dig(payload, "a.b"), Json({{"c", 1}}));
  EXPECT_EQ(*dig(payload, "a.l"), Json::array({1, 2}));
  EXPECT_TRUE(dig(payload, "n")->is_null());
  for (const char* path : {"a.l.0", "s.x", "missing", "a.missing.c", "a.b.c.d", ""}) {
    EXPECT_EQ(dig(payload, path), nullptr) << path;
  }
}

TEST(Extract, FirstPresentPathDecidesEvenWhenItsValueDoesNotConvert) {
  const ColumnCase cases[] = {
      {"hb_working_state", R"({"working_state":2})", 2},
      {"hb_working_state", R"({"HeartBeatMSG":{"working_state":1},"working_state":2})", 1},
      {"hb_working_state", R"({"HeartBeatMSG":{"working_state":null},"working_state":2})", 2},
      {"hb_working_state", R"({"HeartBeatMSG":{"working_state":"idle"},"working_state":2})", absent},
      {"hb_working_state", R"({"HeartBeatMSG":3,"working_state":2})", 2},
      {"error_code", R"({"StateMSG":{"error_code":"E12"}})", absent},
      {"base_name", R"({"base_name":"North","modebase_info":{"BaseName":"South"}})", "North"},
      {"base_name", R"({"base_name":null,"modebase_info":{"BaseName":"South"}})", "South"},
      {"base_name", R"({"base_name":{},"modebase_info":{"BaseName":"South"}})", absent},
      {"base_name", R"({"base_name":7})", "7"},
      {"rtk_status", R"({"RTKMSG":{"status":{"code":4}}})", absent},
      {"rtk_status", R"({"RTKMSG":[4]})", absent},
      {"battery_capacity", R"({"BatteryMSG":{"capacity":true}})", 1.0},
      {"battery_charging", R"({"BatteryMSG":{"status":"2"}})", 2},
      {"halow_rssi", R"({"halow_status":{"strength":-70.6}})", -70},
      {"rtcm_age", R"({"rtcm_age":1})", 1.0},
      {"fw_version", R"({"version":3.1})", "3.1"},
      {"wheel_left_amps", R"({"EletricMSG":{"lwheel_current":0.86}})", 0.86},
      {"wheel_left_current", R"({"EletricMSG":{"lwheel_current":0.86}})", 0.86},
  };
  expect_columns(cases);
}

TEST(DerivedColumns, GgaColumnsComeFromTheRoverAndBaseFixes) {
  Json payload = {{"rtk_base_data", {{"rover", {{"gngga", kRoverGga}}}, {"base", {{"gngga", kBaseGga}}}}}};
  std::vector<FieldValue> row = extract_all(payload);
  EXPECT_EQ(render(value_of(row, "latitude")), "45.208333333333336");
  EXPECT_EQ(render(value_of(row, "longitude")), "-90.39083333333333");
  EXPECT_EQ(value_of(row, "gga_quality"), FieldValue(4));
  EXPECT_EQ(value_of(row, "gga_sats"), FieldValue(24));
  EXPECT_EQ(value_of(row, "gga_hdop"), FieldValue(0.6));
  EXPECT_EQ(value_of(row, "gga_altitude"), FieldValue(262.55));
  EXPECT_EQ(value_of(row, "gga_correction_age"), FieldValue(1.0));
  EXPECT_EQ(render(value_of(row, "base_latitude")), "45.208016666666666");
  EXPECT_EQ(render(value_of(row, "base_longitude")), "-90.39118666666667");
  EXPECT_EQ(value_of(row, "base_quality"), FieldValue(1));

  // A fix whose latitude is unreadable keeps its other columns; no sentence, no columns.
  payload["rtk_base_data"]["rover"]["gngga"] = "$GNGGA,1,12.5,N,09023.45,W,4,24,0.6,262.55";
  payload["rtk_base_data"]["base"] = Json::array();
  row = extract_all(payload);
  EXPECT_EQ(value_of(row, "latitude"), FieldValue(absent));
  EXPECT_EQ(value_of(row, "gga_quality"), FieldValue(4));
  EXPECT_EQ(value_of(row, "gga_correction_age"), FieldValue(absent));
  EXPECT_EQ(value_of(row, "base_latitude"), FieldValue(absent));
  EXPECT_EQ(value_of(row, "base_quality"), FieldValue(absent));
}

TEST(DerivedColumns, HeadingColumnsComeFromTheRoverLog) {
  struct Case {
    std::string log;
    std::map<std::string_view, FieldValue> expected;
  };
  const Case cases[] = {
      {kHeading,
       {{"sv_tracked", 38},
        {"sv_used", 30},
        {"sv_obs", 30},
        {"sv_multi_freq", 24},
        {"sv_tracking_margin", 8},
        {"heading_sol_status", "SOL_COMPUTED"},
        {"heading_pos_type", "NARROW_INT"},
        {"heading_stddev", 0.2011},
        {"gnss_bands", "GPS L1, GPS L2, GLONASS L1, GLONASS L2, Galileo E1, Galileo E5a"},
        {"heading_baseline_m", 0.4},
        {"heading_trustworthy", 1},
        {"gps_glonass_mask", 0x33},
        {"galileo_beidou_mask", 3}}},
      // 13 fields: no masks, so the band list is an empty text rather than absent.
      {"#HEADINGA;SOL_COMPUTED,WIDE_INT,0.393,0,0,0,0.5,0,0,20,18,18,12",
       {{"gnss_bands", ""},
        {"gps_glonass_mask", absent},
        {"heading_trustworthy", 0},
        {"sv_tracking_margin", 2},
        {"heading_baseline_error", 0.0}}},
      // No position type: trust is not judged; no baseline: no error.
      {"#HEADINGA;SOL_COMPUTED,,,0,0,0,0.5,0,0,20,,18,12",
       {{"heading_pos_type", absent},
        {"heading_trustworthy", absent},
        {"heading_baseline_error", absent},
        {"sv_tracking_margin", absent},
        {"sv_tracked", 20}}},
      // Not a heading log: every heading column absent, the band list included.
      {"$GNGGA,1,4512.5,N,09023.45,W,4,24,0.6,262.55",
       {{"gnss_bands", absent}, {"heading_trustworthy", absent}, {"sv_tracked", absent}}},
  };
  for (const Case& c : cases) {
    std::vector<FieldValue> row = extract_all(heading_payload(c.log));
    for (const auto& [name, expected] : c.expected) {
      EXPECT_EQ(value_of(row, name), expected) << name << " of " << c.log << " is " << render(value_of(row, name));
    }
  }
  std::vector<FieldValue> row = extract_all(heading_payload(kHeading));
  EXPECT_NEAR(std::get<double>(value_of(row, "heading_baseline_error")), 0.007, 1e-12);
}

TEST(DerivedColumns, ActiveNetworkIsTheLowestUsablePriority) {
  struct Case {
    const char* payload;
    FieldValue expected;
  };
  const Case cases[] = {
      {R"({"route_priority":{"hg0":2,"wlan0":1,"wwan0":-1}})", "Wifi"},
      {R"({"route_priority":{"wlan0":1,"hg0":1}})", "Halow"},  // a tie goes to the one considered first
      {R"({"route_priority":{"hg0":-1,"wlan0":-1,"wwan0":-1}})", absent},
      {R"({"route_priority":[1],"RoutePriority":{"wwan0":0}})", "4G"},
      {R"({"RoutePriority":{"wlan0":3,"wwan0":4}})", "Wifi"},
      {R"({"route_priority":{},"RoutePriority":{"wwan0":0}})", absent},
      {R"({"route_priority":{"hg0":true,"wlan0":"0","wwan0":5}})", "4G"},
      {R"({"route_priority":{"hg0":0.5,"wlan0":0,"wwan0":null}})", "Wifi"},
      {R"({"route_priority":{"eth0":0}})", absent},
      {R"({"route_priority":"wlan0"})", absent},
      {R"({})", absent},
  };
  for (const Case& c : cases) EXPECT_EQ(column("active_network", Json::parse(c.payload)), c.expected) << c.payload;
}

TEST(DerivedColumns, CameraStatesJoinEachPresentSlot) {
  struct Case {
    const char* payload;
    FieldValue expected;
  };
  const Case cases[] = {
      {R"({"camera_state":{"cam_b_state":0,"cam_m_state":2}})", "b=0,m=2"},
      {R"({"camera_state":{"cam_m_state":0,"cam_l_state":1,"cam_b_state":0}})", "b=0,l=1,m=0"},
      {R"({"camera_state":{"cam_b_state":"on","cam_l_state":true,"cam_m_state":1.5}})", "b=on,l=True,m=1.5"},
      {R"({"camera_state":{"cam_b_state":null,"cam_l_state":[0],"cam_f_state":1}})", absent},
      {R"({"camera_state":{}})", absent},
      {R"({"camera_state":[0,0,0]})", absent},
  };
  for (const Case& c : cases) EXPECT_EQ(column("camera_states", Json::parse(c.payload)), c.expected) << c.payload;
}

TEST(DerivedColumns, SystemInformationReadsWholeDottedKeys) {
  const ColumnCase cases[] = {
      {"cpu_temp_c", R"({"system_info":{"cpu.Temperature":"51.769000 °C"}})", 51.769},
      {"cpu_temp_c", R"({"system_info":{"cpu.Temperature":48}})", 48.0},
      {"cpu_temp_c", R"({"system_info":{"cpu.Temperature":"-3.5C"}})", -3.5},
      {"cpu_temp_c", R"({"system_info":{"cpu.Temperature":"hot"}})", absent},
      {"cpu_temp_c", R"({"system_info":{"cpu.Temperature":"1.2.3"}})", absent},
      {"cpu_temp_c", R"({"system_info":{"cpu.Temperature":true}})", absent},
      {"cpu_temp_c", R"({"system_info":{"cpu.Temperature":null}})", absent},
      {"cpu_temp_c", R"({"system_info":{"cpu":{"Temperature":48}}})", absent},
      {"cpu_usage", R"({"system_info":{"cpu.Usage":"23.5"}})", 23.5},
      {"cpu_usage", R"({"system_info":{"cpu.Usage":"n/a"}})", absent},
      {"robot_disk_free", R"({"system_info":{"userdata.disk.availableSize":2147483648}})", 2147483648.0},
      {"robot_disk_used", R"({"system_info":{"userdata.disk.usedSize":true}})", 1.0},
      {"robot_ros_dir_bytes", R"({"system_info":{"ros_dir_size":536870912}})", 536870912.0},
      {"mem_available_kb", R"({"system_info":{"mem.MemAvailable":412876}})", 412876.0},
      {"mem_available_kb", R"({"system_info":"mem.MemAvailable"})", absent},  // system_info not an object
  };
  expect_columns(cases);
}

TEST(ExtractAll, GivesEveryColumnAndRefusesMalformedPayloads) {
  std::vector<FieldValue> empty = extract_all(Json::object());
  ASSERT_EQ(empty.size(), FIELD_COLUMNS.size());
  for (std::size_t i = 0; i < empty.size(); ++i) EXPECT_EQ(empty[i], FieldValue(absent)) << FIELD_COLUMNS[i];

  for (const char* text : {"[]", "\"status\"", "null", "3"}) {
    EXPECT_THROW(extract_all(Json::parse(text)), PayloadError) << text;
    EXPECT_THROW(unmapped_paths(Json::parse(text)), PayloadError) << text;
  }
  for (const Json& sentence : {Json(4512.5), Json::array(), Json::object()}) {
    EXPECT_THROW(extract_all(Json{{"rtk_base_data", {{"rover", {{"gngga", sentence}}}}}}), gnss::SentenceError);
    EXPECT_THROW(extract_all(Json{{"rtk_base_data", {{"base", {{"gngga", sentence}}}}}}), gnss::SentenceError);
    EXPECT_THROW(extract_all(Json{{"rtk_base_data", {{"rover", {{"heading", sentence}}}}}}), gnss::SentenceError);
  }
}

// The row the recorder extracts once: the values extract_all gives, each column's value as
// sent, its section, and a failure kept until the values are taken.
TEST(ExtractRow, KeepsTheValuesAsSentBesideTheColumnsAndHoldsItsFailure) {
  const std::size_t stuck = column_index("stuck").value();
  const std::size_t base_name = column_index("base_name").value();  // base_name, then modebase_info.BaseName
  const std::size_t latitude = column_index("latitude").value();    // derived
  Json payload = {{"StateMSG", {{"stuck", true}, {"obstacle", nullptr}}},
                  {"base_name", nullptr},
                  {"modebase_info", {{"BaseName", "yard"}}},
                  {"cleanPathProgress", 40}};
  ExtractedRow row = extract_row(payload);
  ASSERT_TRUE(row.object());
  ASSERT_NE(row.source(stuck), nullptr);
  EXPECT_EQ(*row.source(stuck), true);  // as sent, not as the integer column holds it
  ASSERT_NE(row.source(column_index("obstacle").value()), nullptr);
  EXPECT_TRUE(row.source(column_index("obstacle").value())->is_null());  // a null is kept
  EXPECT_EQ(row.source(column_index("error_code").value()), nullptr);   // absent
  EXPECT_EQ(*row.source(base_name), "yard");                           // the path that gave the value
  EXPECT_EQ(row.source(latitude), nullptr);
  EXPECT_EQ(row.section(stuck), &payload["StateMSG"]);
  EXPECT_EQ(row.section(latitude), nullptr);
  EXPECT_EQ(row.section(column_index("wheel_left").value()), nullptr);
  EXPECT_EQ(*row.member("cleanPathProgress"), 40);  // a key no column reads
  EXPECT_EQ(row.member("missing"), nullptr);
  EXPECT_EQ(std::move(row).take_values(), extract_all(payload));

  for (const char* text : {"[]", "\"status\"", "null", "3"}) {
    Json other = Json::parse(text);
    ExtractedRow refused = extract_row(other);
    EXPECT_FALSE(refused.object()) << text;
    EXPECT_EQ(refused.source(stuck), nullptr);
    EXPECT_EQ(refused.member("StateMSG"), nullptr);
    EXPECT_THROW(std::move(refused).take_values(), PayloadError) << text;
  }
  // A sentence that is not a text fails the values, not the columns after it.
  Json bad_fix = {{"rtk_base_data", {{"rover", {{"gngga", 4512.5}}}}}, {"StateMSG", {{"stuck", 1}}}};
  ExtractedRow failed = extract_row(bad_fix);
  EXPECT_EQ(*failed.source(stuck), 1);
  EXPECT_THROW(std::move(failed).take_values(), gnss::SentenceError);
}

TEST(UnmappedPaths, ReportsScalarsNoEntryReads) {
  struct Case {
    const char* payload;
    std::map<std::string, Json> expected;
  };
  const Case cases[] = {
      {R"({"StateMSG":{"working_state":1,"auto_draw":3},"timestamp":5,"plan_feedback":{"planId":1,"x":{"y":2}}})",
       {{"StateMSG.auto_draw", 3}}},
      {R"({"a":{"b":{"c":1,"d":{"e":2}},"t":"x","f":false,"n":null,"l":[1],"timestamp":9}})",
       {{"a.b.c", 1}, {"a.t", "x"}, {"a.f", false}}},
      {R"({"a":{"b":{"timestamp":1}},"version":"3.9","s":"x","RTKMSG":{"status":4}})", {}},
      {R"({"rtcm_stats_queue":{"lora":{"lost_count":1,"drops":2}}})", {{"rtcm_stats_queue.lora.drops", 2}}},
      // A path is its text, whichever keys hold the dots; spelled twice, the later value stays.
      {R"({"rtcm_stats_queue.lora":{"lost_count":1,"drops":2},"RTKMSG":{"sat.num":3}})",
       {{"rtcm_stats_queue.lora.drops", 2}, {"RTKMSG.sat.num", 3}}},
      {R"({"rtcm_stats_queue":{"lora.lost_count":1},"StateMSG":{"a":{"b":1}}})", {{"StateMSG.a.b", 1}}},
      {R"({"a.b":{"c":1},"a":{"b.c":2}})", {{"a.b.c", 2}}},
      // Paths that only derived columns read are reported too.
      {R"({"rtk_base_data":{"rover":{"gngga":"$GNGGA"}},"system_info":{"cpu.Temperature":"40 C"},
           "route_priority":{"hg0":1},"camera_state":{"cam_b_state":0}})",
       {{"rtk_base_data.rover.gngga", "$GNGGA"},
        {"system_info.cpu.Temperature", "40 C"},
        {"route_priority.hg0", 1},
        {"camera_state.cam_b_state", 0}}},
  };
  for (const Case& c : cases) EXPECT_EQ(unmapped_paths(Json::parse(c.payload)), c.expected) << c.payload;
}

// A recording lacking most columns gains them in table order; the generated insert and
// update then bind one parameter per base column and table column.
TEST(Statements, BuildAndFillTheSamplesTable) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(":memory:", &db), SQLITE_OK);
  auto exec = [db](const std::string& sql) {
    char* error = nullptr;
    int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error);
    std::string message = error != nullptr ? error : "";
    sqlite3_free(error);
    return rc == SQLITE_OK ? std::string() : message;
  };
  std::vector<std::string> lines = sample_column_lines();
  ASSERT_EQ(lines.size(), 159u);
  EXPECT_EQ(lines[0], "x REAL");
  EXPECT_EQ(lines[28], "heading_sol_status TEXT");
  EXPECT_EQ(lines[158], "camera_heating INTEGER");
  std::string create =
      "CREATE TABLE samples (id INTEGER PRIMARY KEY, session_id INTEGER NOT NULL, ts REAL NOT NULL, "
      "serial TEXT, kind TEXT NOT NULL, " +
      lines[0] + ", " + lines[1] + ")";
  ASSERT_EQ(exec(create), "");
  for (std::size_t i = 2; i < FIELDS.size(); ++i) ASSERT_EQ(exec(add_column_sql(FIELDS[i])), "") << FIELDS[i].column;
  EXPECT_EQ(add_column_sql(FIELDS[3]), "ALTER TABLE samples ADD COLUMN rtk_status INTEGER");

  sqlite3_stmt* info = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT name || ' ' || type FROM pragma_table_info('samples')", -1, &info, nullptr),
            SQLITE_OK);
  std::vector<std::string> declared;
  while (sqlite3_step(info) == SQLITE_ROW)
    declared.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(info, 0)));
  sqlite3_finalize(info);
  ASSERT_EQ(declared.size(), 164u);
  EXPECT_EQ(std::vector<std::string>(declared.begin() + 5, declared.end()), lines);

  EXPECT_TRUE(insert_sql().starts_with("INSERT INTO samples (session_id, ts, serial, kind, x, y, phi, rtk_status,"));
  EXPECT_TRUE(update_sql().starts_with("UPDATE samples SET x = ?, y = ?, phi = ?,"));
  EXPECT_TRUE(update_sql().ends_with("camera_states = ?, camera_heating = ? WHERE id = ?"));
  std::vector<FieldValue> row =
      extract_all(Json::parse(R"({"CombinedOdom":{"x":1.5},"version":"3.9","HeadMsg":{"head_type":1}})"));
  auto bind = [](sqlite3_stmt* statement, int at, const FieldValue& value) {
    if (const auto* n = std::get_if<std::int64_t>(&value)) return sqlite3_bind_int64(statement, at, *n);
    if (const auto* x = std::get_if<double>(&value)) return sqlite3_bind_double(statement, at, *x);
    if (const auto* s = std::get_if<std::string>(&value))
      return sqlite3_bind_text(statement, at, s->c_str(), -1, SQLITE_TRANSIENT);
    return sqlite3_bind_null(statement, at);
  };
  sqlite3_stmt* insert = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(db, insert_sql().c_str(), -1, &insert, nullptr), SQLITE_OK);
  ASSERT_EQ(sqlite3_bind_parameter_count(insert), 163);
  bind(insert, 1, std::int64_t{1});
  bind(insert, 2, 1718539200.5);
  bind(insert, 3, std::string("SN1"));
  bind(insert, 4, std::string("device_msg"));
  for (std::size_t i = 0; i < row.size(); ++i) ASSERT_EQ(bind(insert, static_cast<int>(i) + 5, row[i]), SQLITE_OK);
  EXPECT_EQ(sqlite3_step(insert), SQLITE_DONE);
  sqlite3_finalize(insert);

  sqlite3_stmt* update = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(db, update_sql().c_str(), -1, &update, nullptr), SQLITE_OK);
  ASSERT_EQ(sqlite3_bind_parameter_count(update), 160);
  row[*column_index("x")] = 2.5;
  for (std::size_t i = 0; i < row.size(); ++i) bind(update, static_cast<int>(i) + 1, row[i]);
  bind(update, 160, std::int64_t{1});
  EXPECT_EQ(sqlite3_step(update), SQLITE_DONE);
  sqlite3_finalize(update);

  sqlite3_stmt* check = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT x, fw_version, head_type, serial FROM samples", -1, &check, nullptr),
            SQLITE_OK);
  ASSERT_EQ(sqlite3_step(check), SQLITE_ROW);
  EXPECT_EQ(sqlite3_column_double(check, 0), 2.5);
  EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(check, 1)), "3.9");
  EXPECT_EQ(sqlite3_column_int64(check, 2), 1);
  EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(check, 3)), "SN1");
  sqlite3_finalize(check);
  sqlite3_close(db);
}

// A realistic status payload, compressed as the robot sends it, against a golden result
// worked out by hand from the fixture.
TEST(StatusPayload, MatchesTheGoldenColumns) {
  const Json fixture = json_text::parse(read_file(data_path("status_payload.json")));
  const Json payload = codec::decode(codec::compress(fixture));
  ASSERT_EQ(payload, fixture);
  std::vector<FieldValue> row = extract_all(payload);

  std::vector<std::string> expected;
  std::istringstream golden(read_file(data_path("status_payload.golden")));
  for (std::string line; std::getline(golden, line);) expected.push_back(line);
  ASSERT_EQ(expected.size(), 159u);
  ASSERT_EQ(row.size(), expected.size());
  for (std::size_t i = 0; i < row.size(); ++i) {
    EXPECT_EQ(std::string(FIELD_COLUMNS[i]) + "=" + render(row[i]), expected[i]) << "column " << i + 1;
  }

  std::set<std::string> reported;
  for (const auto& [path, value] : unmapped_paths(payload)) reported.insert(path);
  const std::set<std::string> expected_paths = {"BatteryMSG.cycle_count",
                                                "EletricMSG.push_rod_current",
                                                "HeadAndVersionCheck.is_match",
                                                "LedInfoMSG.led_body",
                                                "StateMSG.auto_draw_waiting_state",
                                                "WifiInfo.ssid",
                                                "camera_state.cam_b_state",
                                                "camera_state.cam_f_state",
                                                "camera_state.cam_m_state",
                                                "mower_head_info01.lift_height",
                                                "net_module_status.imei",
                                                "route_priority.hg0",
                                                "route_priority.wlan0",
                                                "route_priority.wwan0",
                                                "rtcm_info.lora_channel",
                                                "rtcm_stats_queue.ntrip.lost_count",
                                                "rtk_base_data.base.gngga",
                                                "rtk_base_data.rover.gngga",
                                                "rtk_base_data.rover.heading",
                                                "system_info.cpu.Temperature",
                                                "system_info.cpu.Usage",
                                                "system_info.mem.MemAvailable",
                                                "system_info.ros_dir_size",
                                                "system_info.uptime",
                                                "system_info.userdata.disk.availableSize",
                                                "system_info.userdata.disk.usedSize"};
  EXPECT_EQ(reported, expected_paths);
}

}  // namespace
}  // namespace corvale::fields
