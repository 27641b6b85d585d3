/*
 * Turns the GGA and HEADINGA texts of a status payload into records, and derives signal bands,
 * baseline error and tracking margin from a heading record. A payload reader looks its text up
 * with sentence, borrows it through text_of and hands it to a parser, which cuts off the checksum,
 * splits at the commas and reads fields by fixed position. Absence travels along that path as null
 * or nullopt. The views point into the payload or a local string, so a parser turns what it keeps
 * into owned values before it returns.
 */
#include "app/store/gnss.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>

#include "app/base/ascii_text.h"
#include "app/base/num_text.h"

namespace corvale::gnss {
namespace {

using num_text::parse_integer;
using num_text::parse_real;

// The text without its escaped line ends (a backslash followed by r or n), in one pass.
std::string without_escaped_line_ends(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t at = 0; at < text.size(); ++at) {
    // The bounds test comes first so that a backslash at the very end is kept, not read past; one
    // before any other letter is kept too.
    if (text[at] == '\\' && at + 1 < text.size() && (text[at + 1] == 'r' || text[at + 1] == 'n')) {
      // Steps onto the letter; the loop's own increment then steps past it.
      ++at;
      continue;
    }
    out += text[at];
  }
  return out;
}

// Without a '*', find gives npos and substr keeps the whole text, so a sentence lacking its
// checksum is still read.
std::string_view before_checksum(std::string_view text) { return text.substr(0, text.find('*')); }

// Empty fields are kept so that positions do not shift: "a,,b" gives three fields and an empty
// text gives one empty field. The views are valid only as long as the characters behind `text`.
std::vector<std::string_view> split_fields(std::string_view text) {
  std::vector<std::string_view> fields;
  // One allocation per sentence: every status message carries three.
  fields.reserve(static_cast<std::size_t>(std::count(text.begin(), text.end(), ',')) + 1);
  for (;;) {
    std::size_t comma = text.find(',');
    fields.push_back(text.substr(0, comma));
    if (comma == std::string_view::npos) return fields;
    text.remove_prefix(comma + 1);
  }
}

// ddmm.mmmm or dddmm.mmmm: the two digits ahead of the point start the minutes, and at
// least one degree digit must stand before them.
std::optional<double> degrees(std::string_view value, std::string_view hemisphere) {
  std::size_t point = value.find('.');
  // Requiring three characters ahead of the point also keeps `point - 2` from wrapping below zero.
  // For "4807.038" the point is at 4, so the degrees are "48", the minutes "07.038" and the result
  // 48 + 7.038 / 60 = 48.1173.
  if (point == std::string_view::npos || point < 3) return std::nullopt;
  std::optional<double> whole = parse_real(value.substr(0, point - 2));
  std::optional<double> minutes = parse_real(value.substr(point - 2));
  if (!whole || !minutes) return std::nullopt;
  double result = *whole + *minutes / 60.0;
  bool negative = hemisphere == "S" || hemisphere == "s" || hemisphere == "W" || hemisphere == "w";
  return negative ? -result : result;
}

// An empty field counts as absent; any other is copied, so the record does not depend on the
// sentence's text.
std::optional<std::string> word(std::string_view field) {
  if (field.empty()) return std::nullopt;
  return std::string(field);
}

// The hexadecimal digits of a mask field, whatever else it holds; a mask too wide for a
// signed 64-bit column is as unreadable as one without digits.
std::optional<std::int64_t> mask(std::string_view field) {
  std::string digits;
  for (char c : field) {
    // The cast matters: isxdigit is undefined for a negative char. Characters that are not digits
    // are skipped, so "0x1f" is collected as "01f" and read as 31.
    if (std::isxdigit(static_cast<unsigned char>(c))) digits += c;
  }
  std::int64_t value = 0;
  auto result = std::from_chars(digits.data(), digits.data() + digits.size(), value, 16);
  if (digits.empty() || result.ec != std::errc()) return std::nullopt;
  return value;
}

// The sentence under rtk_base_data.<station>.<key>, or null when any step is missing.
const Json* sentence(const Json& payload, const char* station, const char* key) {
  if (!payload.is_object()) return nullptr;
  auto rtk = payload.find("rtk_base_data");
  if (rtk == payload.end() || !rtk->is_object()) return nullptr;
  auto receiver = rtk->find(station);
  if (receiver == rtk->end() || !receiver->is_object()) return nullptr;
  auto value = receiver->find(key);
  if (value == receiver->end() || value->is_null()) return nullptr;
  if (!value->is_string()) {
    throw SentenceError(std::string("rtk_base_data.") + station + "." + key + " holds " + value->type_name() +
                        ", not a sentence text");
  }
  // The pointer leads into `payload`, which must stay alive and unchanged while it is used.
  return &*value;
}

// A value that is not null must be a string, which sentence has already checked. The text is
// borrowed, not copied.
std::optional<std::string_view> text_of(const Json* value) {
  if (value == nullptr) return std::nullopt;
  return std::string_view(value->get_ref<const std::string&>());
}

void add_labels(std::vector<std::string_view>& out, std::optional<std::int64_t> bits, const char* const (&labels)[7]) {
  if (!bits) return;
  for (int bit = 0; bit < 7; ++bit) {
    // The shift binds tighter than the `&`, so this tests one bit at a time. The null test is
    // needed because a string_view cannot be built from a null pointer. Bits above 6 are ignored.
    if ((*bits >> bit & 1) != 0 && labels[bit] != nullptr) out.push_back(labels[bit]);
  }
}

}  // namespace

std::optional<GgaFix> parse_gga(std::optional<std::string_view> input) {
  if (!input) return std::nullopt;
  std::string_view trimmed = ascii_text::trim(*input);
  // Measured before the escapes are removed, so an escaped carriage return and line feed count as
  // four characters.
  if (trimmed.size() > MAX_SENTENCE_CHARS) return std::nullopt;
  // Most sentences arrive without escaped line ends and are read where they are.
  std::string unescaped;
  std::string_view text = trimmed;
  if (trimmed.find('\\') != std::string_view::npos) {
    unescaped = without_escaped_line_ends(trimmed);
    // `text` now views `unescaped`, which is declared outside this branch so that it lives until
    // the fields are read.
    text = unescaped;
  }
  if (text.find("GGA") == std::string_view::npos) return std::nullopt;
  std::string_view body = text;
  body.remove_prefix(std::min(body.find_first_not_of('$'), body.size()));
  std::vector<std::string_view> fields = split_fields(before_checksum(body));
  // Field 0 holds the sentence's name, and index 9, the altitude, is the highest one read without
  // a further size check.
  if (fields.size() < 10) return std::nullopt;
  GgaFix fix;
  fix.latitude = degrees(fields[2], fields[3]);
  fix.longitude = degrees(fields[4], fields[5]);
  fix.quality = parse_integer(fields[6]);
  fix.satellites = parse_integer(fields[7]);
  fix.hdop = parse_real(fields[8]);
  fix.altitude_m = parse_real(fields[9]);
  if (fields.size() > 13) fix.correction_age_s = parse_real(fields[13]);
  return fix;
}

std::optional<HeadingLog> parse_heading(std::optional<std::string_view> text) {
  if (!text || text->find("HEADINGA") == std::string_view::npos) return std::nullopt;
  std::size_t semicolon = text->find(';');
  if (semicolon == std::string_view::npos) return std::nullopt;
  // Counting starts after the semicolon, so field 0 is the solution status and the commas of the
  // header do not shift the positions.
  std::vector<std::string_view> fields = split_fields(before_checksum(text->substr(semicolon + 1)));
  if (fields.size() < 13) return std::nullopt;
  HeadingLog log;
  log.sol_status = word(fields[0]);
  log.pos_type = word(fields[1]);
  log.baseline_m = parse_real(fields[2]);
  log.heading_stddev = parse_real(fields[6]);
  log.sv_tracked = parse_integer(fields[9]);
  log.sv_used = parse_integer(fields[10]);
  log.sv_obs = parse_integer(fields[11]);
  log.sv_multi_freq = parse_integer(fields[12]);
  // The masks lie beyond the 13 required fields, so a shorter log still gives a record, only
  // without them.
  if (fields.size() > 15) log.galileo_beidou_mask = mask(fields[15]);
  if (fields.size() > 16) log.gps_glonass_mask = mask(fields[16]);
  return log;
}

std::optional<GgaFix> rover_fix(const Json& payload) { return parse_gga(text_of(sentence(payload, "rover", "gngga"))); }

std::optional<GgaFix> base_fix(const Json& payload) { return parse_gga(text_of(sentence(payload, "base", "gngga"))); }

std::optional<HeadingLog> rover_heading(const Json& payload) {
  return parse_heading(text_of(sentence(payload, "rover", "heading")));
}

std::vector<std::string_view> bands(const HeadingLog& log) {
  // The index is the bit number, and null marks a bit that gets no label. A GPS and GLONASS mask
  // of 0x21 has bits 0 and 5 set and gives "GPS L1" and "GLONASS L2".
  static const char* const gps_glonass[7] = {"GPS L1",     "GPS L2",     "GPS L5", nullptr,
                                             "GLONASS L1", "GLONASS L2", nullptr};
  static const char* const galileo_beidou[7] = {"Galileo E1", "Galileo E5a", "Galileo E5b", "Galileo AltBOC",
                                                "BeiDou B1",  "BeiDou B2",   "BeiDou B3"};
  std::vector<std::string_view> out;
  add_labels(out, log.gps_glonass_mask, gps_glonass);
  add_labels(out, log.galileo_beidou_mask, galileo_beidou);
  return out;
}

std::optional<double> baseline_error(const HeadingLog& log) {
  if (!log.baseline_m) return std::nullopt;
  return std::fabs(*log.baseline_m - NOMINAL_BASELINE_M);
}

bool heading_trustworthy(const HeadingLog& log) {
  std::optional<double> error = baseline_error(log);
  // A missing position type compares unequal and a missing baseline fails the second test, so
  // either gives false. A baseline of 0.43 m is off by 0.037 and passes; 0.45 m is off by 0.057
  // and does not.
  return log.pos_type == "NARROW_INT" && error && *error <= 0.05;
}

std::optional<std::int64_t> tracking_margin(const HeadingLog& log) {
  if (!log.sv_tracked || !log.sv_used) return std::nullopt;
  std::int64_t margin = 0;
  // Counts are read as 64-bit integers; a garbled pair must not overflow the difference.
  if (__builtin_sub_overflow(*log.sv_tracked, *log.sv_used, &margin)) return std::nullopt;
  // Negative when more satellites are used than tracked: 20 and 24 give -4.
  return margin;
}

}  // namespace corvale::gnss
