// The GNSS receivers' own sentences carried in a status payload under `rtk_base_data`: the
// rover's and the base station's NMEA GGA fix and the rover's #HEADINGA dual-antenna log.
// Parsing is lenient: an unusable sentence gives no record, an unreadable field leaves one
// value absent, checksums are neither read nor verified. Pure functions, safe from any thread.
// The payload readers throw SentenceError when a sentence is present but is not a text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/base/errors.h"
#include "app/base/json.h"

namespace corvale::gnss {

// A `gngga` or `heading` value that is present but not a text: the payload is malformed
// in a way the recorder must report rather than silently drop.
class SentenceError : public TypeError {
 public:
  using TypeError::TypeError;
  std::string_view kind() const noexcept override { return "gnss_sentence"; }
};

struct GgaFix {
  std::optional<double> latitude;          // signed degrees, north positive
  std::optional<double> longitude;         // signed degrees, east positive
  std::optional<std::int64_t> quality;     // as sent: 4 RTK fixed, 5 RTK float
  std::optional<std::int64_t> satellites;  // in use
  std::optional<double> hdop;
  std::optional<double> altitude_m;
  std::optional<double> correction_age_s;  // age of the differential corrections
};

// The heading log's position type describes the heading solution, not the position fix.
struct HeadingLog {
  std::optional<std::string> sol_status;
  std::optional<std::string> pos_type;  // e.g. "NARROW_INT"
  std::optional<double> baseline_m;     // computed antenna separation
  std::optional<double> heading_stddev;
  std::optional<std::int64_t> sv_tracked;
  std::optional<std::int64_t> sv_used;
  std::optional<std::int64_t> sv_obs;         // above the elevation mask
  std::optional<std::int64_t> sv_multi_freq;  // multi-frequency signals in the solution
  std::optional<std::int64_t> gps_glonass_mask;
  std::optional<std::int64_t> galileo_beidou_mask;
};

// The antenna separation the robot is built with.
inline constexpr double NOMINAL_BASELINE_M = 0.393;

// NMEA allows 82 characters with the line end; receivers that print extra decimals run past
// that and line ends may arrive escaped, so this leaves room. A longer text is no sentence.
inline constexpr std::size_t MAX_SENTENCE_CHARS = 128;

// A GGA sentence of any talker; absent when the text is absent, empty, longer than
// MAX_SENTENCE_CHARS once trimmed, has no "GGA" or fewer than 10 fields. Line ends that
// arrive escaped (backslash r, backslash n) are dropped.
std::optional<GgaFix> parse_gga(std::optional<std::string_view> text);

// A #HEADINGA log; absent when the text is absent, has no "HEADINGA", no ';' after its
// header or fewer than 13 body fields.
std::optional<HeadingLog> parse_heading(std::optional<std::string_view> text);

// rtk_base_data.rover.gngga, rtk_base_data.base.gngga and rtk_base_data.rover.heading of a
// payload, parsed. Absent when a step is missing or not an object, or the sentence is absent
// or null; SentenceError when the sentence is present but not a text.
std::optional<GgaFix> rover_fix(const Json& payload);
std::optional<GgaFix> base_fix(const Json& payload);
std::optional<HeadingLog> rover_heading(const Json& payload);

// The labels of the set signal-mask bits: GPS and GLONASS first, then Galileo and BeiDou,
// each in bit order ("GPS L1", "GLONASS L2", "BeiDou B3" ...).
std::vector<std::string_view> bands(const HeadingLog& log);

// |baseline_m - NOMINAL_BASELINE_M|; absent without a baseline.
std::optional<double> baseline_error(const HeadingLog& log);

// A NARROW_INT solution whose baseline is within 0.05 m of the nominal separation.
bool heading_trustworthy(const HeadingLog& log);

// Satellites tracked but not used; absent unless both counts are present.
std::optional<std::int64_t> tracking_margin(const HeadingLog& log);

}  // namespace corvale::gnss
