/*
 * Pins down how raw receiver text becomes position fixes and heading logs, and what is derived
 * from them. Most tests hand a literal sentence to parse_gga or parse_heading and compare the
 * optional fields that come back. An unusable text gives an empty result, while one bad field
 * empties only itself. The heading helpers are checked on parsed logs and on one log filled by
 * hand. The last two tests reach the same parsers through a JSON payload, where a missing sentence
 * is quiet but one of the wrong type throws.
 */
#include "app/store/gnss.h"

#include <string>

#include <gtest/gtest.h>

namespace corvale::gnss {
namespace {

// Counting the $GNGGA header as field 0, this sentence has 15 fields, with the correction age
// (1.5) in field 13. Tests below cut and insert at fixed character positions, so changing the text
// here shifts what they exercise.
constexpr const char* kGga = "$GNGGA,114955.00,4512.5,N,09023.45,W,4,24,0.6,262.55,M,-33.1,M,1.5,0001*6A";
// Body fields count from 0 after the ';': baseline 2, heading deviation 6, satellite counts 9 to
// 12, Galileo and BeiDou mask 15, GPS and GLONASS mask 16.
constexpr const char* kHeading =
    "#HEADINGA,COM1,0,39.0,FINESTEERING,2318,298195.000,02000000,b1f6,16809;"
    "SOL_COMPUTED,NARROW_INT,0.4000,87.2461,-1.0342,0.0,0.2011,0.3105,\"999\",30,24,24,20,0,01,7F,33*5d6e7f01";

TEST(ParseGga, ReadsEveryFieldOfAFullSentence) {
  std::optional<GgaFix> fix = parse_gga(kGga);
  ASSERT_TRUE(fix);
  EXPECT_DOUBLE_EQ(*fix->latitude, 45.0 + 12.5 / 60);  // 45.2083333...
  // The two digits before the point are minutes and those ahead of them degrees, so 09023.45 is 90
  // degrees 23.45 minutes; W makes it negative, about -90.3908.
  EXPECT_DOUBLE_EQ(*fix->longitude, -(90.0 + 23.45 / 60));
  EXPECT_EQ(fix->quality, 4);
  EXPECT_EQ(fix->satellites, 24);
  EXPECT_EQ(fix->hdop, 0.6);
  EXPECT_EQ(fix->altitude_m, 262.55);
  EXPECT_EQ(fix->correction_age_s, 1.5);
}

TEST(ParseGga, ChecksumLineEndsAndPrefixesDoNotMatter) {
  const std::optional<GgaFix> expected = parse_gga(kGga);
  const std::string body = std::string(kGga).substr(0, std::string(kGga).find('*'));
  // Position 30 falls between the 2 and the 3 of 09023.45, so an escape left in the text would
  // spoil the longitude. Skipping six characters removes the whole "$GNGGA", leaving the comma for
  // the new header to join.
  const std::string variants[] = {
      body + "*00",                         // wrong checksum, never verified
      body,                                 // no checksum at all
      std::string(kGga) + "\\r\\n",         // line end escaped inside the text
      "  " + std::string(kGga) + "\r\n",    // real line end and padding
      "$$" + body.substr(1),                // repeated start marks
      "GPGGA" + body.substr(6),             // another talker, no start mark
      std::string(kGga).insert(30, "\\r"),  // an escape in the middle is dropped too
  };
  for (const std::string& text : variants) {
    std::optional<GgaFix> fix = parse_gga(text);
    ASSERT_TRUE(fix) << text;
    EXPECT_EQ(fix->latitude, expected->latitude) << text;
    EXPECT_EQ(fix->longitude, expected->longitude) << text;
    EXPECT_EQ(fix->quality, expected->quality) << text;
    EXPECT_EQ(fix->correction_age_s, expected->correction_age_s) << text;
  }
}

TEST(ParseGga, UnusableTextsGiveNoFix) {
  const std::optional<std::string_view> texts[] = {
      std::nullopt,
      "",
      "   ",
      "$GNRMC,114955.00,A,4512.5,N,09023.45,W,0.1,87.2,160624,,,D*6A",  // no GGA
      "$GNGGA,114955.00,4512.5,N,09023.45,W,4,24,0.6*6A",               // 9 fields: truncated
      "$GNGGA",
  };
  for (const auto& text : texts) EXPECT_FALSE(parse_gga(text)) << text.value_or("(absent)");
}

TEST(ParseGga, ATextLongerThanASentenceIsNoSentence) {
  const std::string gga(kGga);
  std::string escapes;
  // Each round adds four ordinary characters, two backslashes and two letters, not a real line
  // end.
  for (int i = 0; i < 200'000; ++i) escapes += "\\r\\n";
  // A receiver printing extra decimals with an escaped line end still fits.
  const std::string precise =
      "$GNGGA,114955.000,4512.50000000,N,09023.45000000,W,4,24,0.60,262.550,M,-33.100,M,1.50,0001*6A\\r\\n";
  ASSERT_GT(precise.size(), 82u);
  ASSERT_TRUE(parse_gga(precise));
  EXPECT_DOUBLE_EQ(*parse_gga(precise)->latitude, 45.0 + 12.5 / 60);
  // Surrounding blanks must be trimmed before the length is measured, or this good sentence would
  // be refused. Escapes get no such allowance: the cases below show that they count towards the
  // limit.
  ASSERT_TRUE(parse_gga(std::string(100'000, ' ') + gga + std::string(100'000, ' '))) << "padding is not the sentence";
  // The first case inserts a field that alone fills MAX_SENTENCE_CHARS, so it stays too long if
  // the constant changes. Position 20 puts the escapes inside the latitude digits.
  const std::string too_long[] = {
      gga.substr(0, gga.find('*')) + "," + std::string(MAX_SENTENCE_CHARS, '0') + gga.substr(gga.find('*')),
      gga + escapes,                         // 800 KB of escaped line ends after a good sentence
      escapes + gga,                         // ... or before it
      std::string(gga).insert(20, escapes),  // ... or inside it
  };
  // Prints only the size, since the text itself can run to 800,000 characters.
  for (const std::string& text : too_long) EXPECT_FALSE(parse_gga(text)) << text.size();
}

TEST(ParseGga, OneUnreadableFieldLeavesTheOthers) {
  // An empty optional here means that the parser must leave that field absent, not set it to zero.
  struct Case {
    const char* sentence;
    std::optional<double> latitude;
    std::optional<double> longitude;
    std::optional<std::int64_t> quality;
    std::optional<double> age;
  };
  const double lat = 45.0 + 12.5 / 60, lon = -(90.0 + 23.45 / 60);
  // Hemisphere letters work in either case: w negates the longitude and s the latitude, while E
  // leaves it positive. A quality of 4.0 is not an integer, so it comes back absent.
  const Case cases[] = {
      // No degree digit before the two minute digits.
      {"$GNGGA,1,12.5,N,09023.45,W,4,24,0.6,262.55,M,-33.1,M,1.5,0001", std::nullopt, lon, 4, 1.5},
      {"$GNGGA,1,,N,09023.45,W,4,24,0.6,262.55,M,-33.1,M,1.5,0001", std::nullopt, lon, 4, 1.5},
      {"$GNGGA,1,4512,N,09023.45,W,4,24,0.6,262.55,M,-33.1,M,1.5,0001", std::nullopt, lon, 4, 1.5},  // no point
      {"$GNGGA,1,4512.5,N,09023.45,w,4.0,24,0.6,262.55,M,-33.1,M,1.5,0001", lat, lon, std::nullopt, 1.5},
      {"$GNGGA,1,4512.5,s,09023.45,E,,24,0.6,262.55,M,-33.1,M,1.5,0001", -lat, -lon, std::nullopt, 1.5},
      // 13 fields: no correction age; 14 fields: field 13 is the age.
      {"$GNGGA,1,4512.5,N,09023.45,W,4,24,0.6,262.55,M,-33.1,M", lat, lon, 4, std::nullopt},
      {"$GNGGA,1,4512.5,N,09023.45,W,4,24,0.6,262.55,M,-33.1,M,2.5", lat, lon, 4, 2.5},
      {"$GNGGA,1,4512.5,N,09023.45,W,4,24,0.6,262.55,M,-33.1,M,,", lat, lon, 4, std::nullopt},
      // Exactly 10 fields: a sentence cut after the altitude.
      {"$GNGGA,1,4512.5,N,09023.45,W,5,24,0.6,262.55", lat, lon, 5, std::nullopt},
  };
  for (const Case& c : cases) {
    std::optional<GgaFix> fix = parse_gga(c.sentence);
    ASSERT_TRUE(fix) << c.sentence;
    // This comparison is exact, so the parser's rounding must agree with degrees + minutes / 60 as
    // computed above.
    EXPECT_EQ(fix->latitude, c.latitude) << c.sentence;
    EXPECT_EQ(fix->longitude, c.longitude) << c.sentence;
    EXPECT_EQ(fix->quality, c.quality) << c.sentence;
    EXPECT_EQ(fix->correction_age_s, c.age) << c.sentence;
    EXPECT_EQ(fix->satellites, 24) << c.sentence;
  }
}

TEST(ParseHeading, ReadsTheBodyAfterTheHeader) {
  std::optional<HeadingLog> log = parse_heading(kHeading);
  ASSERT_TRUE(log);
  EXPECT_EQ(log->sol_status, "SOL_COMPUTED");
  EXPECT_EQ(log->pos_type, "NARROW_INT");
  EXPECT_EQ(log->baseline_m, 0.4);
  EXPECT_EQ(log->heading_stddev, 0.2011);
  EXPECT_EQ(log->sv_tracked, 30);
  EXPECT_EQ(log->sv_used, 24);
  EXPECT_EQ(log->sv_obs, 24);
  EXPECT_EQ(log->sv_multi_freq, 20);
  // Masks are read as hexadecimal, and the Galileo and BeiDou one comes first in the text. The CRC
  // after '*' must not run into the last mask, 33.
  EXPECT_EQ(log->galileo_beidou_mask, 0x7F);
  EXPECT_EQ(log->gps_glonass_mask, 0x33);
  EXPECT_EQ(tracking_margin(*log), 6);
  EXPECT_TRUE(heading_trustworthy(*log));
  // The reference length is 0.393 m, so 0.400 is 0.007 off. The tolerance absorbs binary rounding
  // in the subtraction.
  EXPECT_NEAR(*baseline_error(*log), 0.007, 1e-12);
  // Labels run from the lowest bit up, GPS and GLONASS first. 0x33 sets bits 0, 1, 4 and 5, giving
  // L1 and L2 for both systems; 0x7F sets bits 0 to 6, giving the seven Galileo and BeiDou labels.
  const std::vector<std::string_view> expected = {"GPS L1",     "GPS L2",      "GLONASS L1",  "GLONASS L2",
                                                  "Galileo E1", "Galileo E5a", "Galileo E5b", "Galileo AltBOC",
                                                  "BeiDou B1",  "BeiDou B2",   "BeiDou B3"};
  EXPECT_EQ(bands(*log), expected);
}

TEST(ParseHeading, UnusableTextsGiveNoLog) {
  // The BESTPOSA and no-';' samples carry 13 values, enough for a log, so the name and the missing
  // separator are what rule them out. In the last one, the values after '*' do not count towards
  // the 13.
  const std::optional<std::string_view> texts[] = {
      std::nullopt,
      "",
      "#BESTPOSA,COM1;SOL_COMPUTED,NARROW_INT,0.4,1,2,3,4,5,6,7,8,9,10",         // another log
      "#HEADINGA,COM1 SOL_COMPUTED,NARROW_INT,0.4,1,2,3,4,5,6,7,8,9,10",         // no ';'
      "#HEADINGA,COM1;SOL_COMPUTED,NARROW_INT,0.4,1,2,3,4,5,6,7,8,9*CRC,10,11",  // 12 fields before the CRC
  };
  for (const auto& text : texts) EXPECT_FALSE(parse_heading(text)) << text.value_or("(absent)");
}

TEST(ParseHeading, ShortLogsAndOddFieldsLeaveValuesAbsent) {
  // Exactly 13 fields: no masks, so no bands.
  std::optional<HeadingLog> short_log = parse_heading("#HEADINGA,COM1;SOL_COMPUTED,,x,1,2,3,y,5,6,30,,24,20");
  ASSERT_TRUE(short_log);
  // An empty text field becomes absent rather than an empty string.
  EXPECT_EQ(short_log->pos_type, std::nullopt);
  EXPECT_EQ(short_log->baseline_m, std::nullopt);
  EXPECT_EQ(short_log->heading_stddev, std::nullopt);
  EXPECT_EQ(short_log->sv_used, std::nullopt);
  EXPECT_EQ(short_log->sv_multi_freq, 20);
  EXPECT_EQ(short_log->gps_glonass_mask, std::nullopt);
  EXPECT_EQ(short_log->galileo_beidou_mask, std::nullopt);
  EXPECT_TRUE(bands(*short_log).empty());
  // With sv_used absent there is nothing to subtract from the 30 tracked, so the margin is absent
  // too.
  EXPECT_EQ(tracking_margin(*short_log), std::nullopt);
  EXPECT_FALSE(heading_trustworthy(*short_log));

  // 16 fields: the Galileo and BeiDou mask only. Mask fields keep just their hex digits.
  std::optional<HeadingLog> sixteen = parse_heading("#HEADINGA;S,NARROW_INT,0.4,0,0,0,0,0,0,1,1,1,1,0,0, 0x1\r\n");
  ASSERT_TRUE(sixteen);
  // Dropping the blank, the x and the line end from " 0x1\r\n" leaves the digits 01.
  EXPECT_EQ(sixteen->galileo_beidou_mask, 0x01);
  EXPECT_EQ(sixteen->gps_glonass_mask, std::nullopt);
  EXPECT_EQ(bands(*sixteen), std::vector<std::string_view>{"Galileo E1"});

  struct MaskCase {
    const char* field;
    std::optional<std::int64_t> mask;
  };
  // A field without hex digits is absent, not a zero mask. Seventeen F digits need 68 bits, yet
  // eighteen digits with leading zeros still give 255: the value decides, not the digit count.
  const MaskCase masks[] = {{"33", 0x33},
                            {"zz", std::nullopt},
                            {"", std::nullopt},
                            {"FFFFFFFFFFFFFFFFF", std::nullopt},  // wider than a 64-bit column
                            {"0000000000000000ff", 0xFF}};
  for (const MaskCase& m : masks) {
    // Three zeros after the four counts fill fields 13 to 15, so the tested text lands in field
    // 16.
    std::string text = std::string("#HEADINGA;S,P,0,0,0,0,0,0,0,1,1,1,1,0,0,0,") + m.field + "*00";
    std::optional<HeadingLog> log = parse_heading(text);
    ASSERT_TRUE(log) << text;
    EXPECT_EQ(log->gps_glonass_mask, m.mask) << m.field;
  }
}

TEST(HeadingValues, TrustBaselineMarginAndBands) {
  HeadingLog log;
  log.pos_type = "NARROW_INT";
  log.baseline_m = 0.40;
  EXPECT_TRUE(heading_trustworthy(log));
  log.baseline_m = 0.45;  // 0.057 m off
  EXPECT_FALSE(heading_trustworthy(log));
  EXPECT_NEAR(*baseline_error(log), 0.057, 1e-12);
  // The baseline now matches the reference exactly, so only the position type can cause the
  // refusal.
  log.baseline_m = 0.393;
  log.pos_type = "WIDE_INT";
  EXPECT_FALSE(heading_trustworthy(log));
  log.pos_type = "NARROW_INT";
  // The type is good again, which leaves the absent baseline as the sole reason for distrust.
  log.baseline_m.reset();
  EXPECT_FALSE(heading_trustworthy(log));
  EXPECT_EQ(baseline_error(log), std::nullopt);

  log.sv_tracked = 30;
  EXPECT_EQ(tracking_margin(log), std::nullopt);
  log.sv_used = 24;
  EXPECT_EQ(tracking_margin(log), 6);
  // Subtracting 24 from INT64_MIN would leave the 64-bit range, which is undefined for signed
  // integers, so the margin must come back absent.
  log.sv_tracked = INT64_MIN;  // a garbled count must not overflow
  EXPECT_EQ(tracking_margin(log), std::nullopt);

  // Bits 3 and 6 of the GPS and GLONASS mask and every bit above 6 carry no label.
  log.gps_glonass_mask = 0xFFC8;
  // 0x80 is bit 7 alone, one above the highest labelled bit, BeiDou B3 at bit 6.
  log.galileo_beidou_mask = 0x80;
  EXPECT_TRUE(bands(log).empty());
  log.gps_glonass_mask = 0x04;
  // 0x50 sets bits 4 and 6, and 0x04 above sets bit 2.
  log.galileo_beidou_mask = 0x50;
  EXPECT_EQ(bands(log), (std::vector<std::string_view>{"GPS L5", "BeiDou B1", "BeiDou B3"}));
}

TEST(PayloadSentences, ReadFromRtkBaseData) {
  // Rover and base differ in quality (4 against 1), so reading the wrong branch would show.
  Json payload = {{"rtk_base_data",
                   {{"rover", {{"gngga", kGga}, {"heading", kHeading}}},
                    {"base", {{"gngga", "$GNGGA,1,4512.4810,N,09023.4712,W,1,18,0.8,263.10,M,-33.1,M,,*5B"}}}}}};
  ASSERT_TRUE(rover_fix(payload));
  EXPECT_EQ(rover_fix(payload)->quality, 4);
  ASSERT_TRUE(base_fix(payload));
  EXPECT_EQ(base_fix(payload)->quality, 1);
  EXPECT_EQ(base_fix(payload)->satellites, 18);
  ASSERT_TRUE(rover_heading(payload));
  EXPECT_EQ(rover_heading(payload)->sv_tracked, 30);

  // Each payload breaks the path differently: no key, text or an array where an object belongs,
  // null sentences, a heading under base only, or an array at the root. Null counts as missing,
  // not as a wrong type.
  const Json missing[] = {
      Json::object(),
      Json{{"rtk_base_data", "text"}},
      Json{{"rtk_base_data", {{"rover", Json::array({kGga})}}}},
      Json{{"rtk_base_data", {{"rover", {{"gngga", nullptr}, {"heading", nullptr}}}}}},
      Json{{"rtk_base_data", {{"base", {{"heading", kHeading}}}}}},
      Json::array(),
  };
  for (const Json& p : missing) {
    EXPECT_FALSE(rover_fix(p)) << p;
    EXPECT_FALSE(base_fix(p)) << p;
    EXPECT_FALSE(rover_heading(p)) << p;
  }
}

TEST(PayloadSentences, APresentSentenceThatIsNotTextIsAnError) {
  Json payload = {
      {"rtk_base_data", {{"rover", {{"gngga", 4512.5}, {"heading", Json::array()}}}, {"base", {{"gngga", true}}}}}};
  EXPECT_THROW(rover_fix(payload), SentenceError);
  EXPECT_THROW(rover_heading(payload), SentenceError);
  // Caught by hand because the kind and message are checked as well as the throw.
  try {
    base_fix(payload);
    // Without this, a call that throws nothing would let the test pass.
    FAIL() << "no error";
  } catch (const TypeError& e) {
    EXPECT_EQ(e.kind(), "gnss_sentence");
    EXPECT_STREQ(e.what(), "rtk_base_data.base.gngga holds boolean, not a sentence text");
  }
}

}  // namespace
}  // namespace corvale::gnss
