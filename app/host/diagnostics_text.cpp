// The report's text helpers (redaction, ages, log tails, the aerial lines, the scrub) and the
// upload to the support intake.
#include <algorithm>
#include <fstream>
#include <regex>
#include <sstream>

#include "app/base/http_client.h"
#include "app/base/num_text.h"
#include "app/base/unicode.h"
#include "app/host/diagnostics.h"
#include "app/host/diagnostics_parts.h"
#include "app/settings/config_vendor.h"

namespace corvale::diagnostics {

namespace fs = std::filesystem;

namespace detail {

// Takes one sequence at a time and copies it only when it is complete, in its shortest form and a
// real character. After a failure one byte is replaced and decoding resumes at the next, so a
// three-byte character cut after two bytes gives two replacement marks and the text behind it
// survives. tail() and read_full_log() pass raw log bytes through here before they split or count
// them.
std::string valid_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t i = 0;
  while (i < bytes.size()) {
    const auto lead = static_cast<unsigned char>(bytes[i]);
    // Length 0 marks a byte that cannot start a sequence: a stray continuation byte, or 0xF8 and
    // above.
    const std::size_t length = lead < 0x80           ? 1
                               : (lead >> 5) == 0x6  ? 2
                               : (lead >> 4) == 0xE  ? 3
                               : (lead >> 3) == 0x1E ? 4
                                                     : 0;
    bool ok = length != 0 && i + length <= bytes.size();
    // The mask keeps the lead byte's payload bits. For 0xC3 0xA9 the length is 2, the mask is 0xFF
    // >> 3 = 0x1F and cp starts at 3; the loop then makes it (3 << 6) | 0x29 = 0xE9.
    std::uint32_t cp = ok ? (length == 1 ? lead : lead & (0xFF >> (length + 1))) : 0;
    for (std::size_t k = 1; ok && k < length; ++k) {
      const auto c = static_cast<unsigned char>(bytes[i + k]);
      ok = (c & 0xC0) == 0x80;
      cp = (cp << 6) | (c & 0x3F);
    }
    // The smallest code point that needs each length, indexed by length. It refuses overlong
    // forms: 0xC0 0xAF decodes to 0x2F, which is below 0x80. The surrogate range is refused too,
    // since UTF-8 may not carry it.
    static constexpr std::uint32_t MINIMUM[] = {0, 0, 0x80, 0x800, 0x10000};
    ok = ok && cp >= MINIMUM[length] && cp <= 0x10FFFF && !(cp >= 0xD800 && cp <= 0xDFFF);
    if (!ok) {
      out += "\xEF\xBF\xBD";
      ++i;
      continue;
    }
    out.append(bytes.substr(i, length));
    i += length;
  }
  return out;
}

// Strings must be taken out before the final dump(), which would put quotes around them. Arrays
// and objects fall through to it and come out as compact JSON.
std::string shown(const Json& value) {
  if (value.is_null()) return "None";
  if (value.is_boolean()) return value.get<bool>() ? "True" : "False";
  if (value.is_string()) return value.get<std::string>();
  if (value.is_number_float()) return num_text::real_to_text(value.get<double>());
  return value.dump();
}

// A text already as wide as the column is returned whole, never cut. Counting bytes would misalign
// redacted serials: "…1234" is five characters but seven bytes.
std::string padded(std::string_view text, std::size_t width) {
  std::string out(text);
  const std::size_t length = unicode::length(text);
  if (length < width) out.append(width - length, ' ');
  return out;
}

std::string right(std::string_view text, std::size_t width) {
  const std::size_t length = unicode::length(text);
  return std::string(length < width ? width - length : 0, ' ') + std::string(text);
}

}  // namespace detail

using detail::padded;
using detail::shown;

// Lengths here are bytes. A serial of four or fewer gives the bare mark, because its last four
// would be the whole serial.
std::string redact_serial(const std::optional<std::string>& serial) {
  if (!serial || serial->empty()) return "(none)";
  if (serial->size() > 4) return "\u2026" + serial->substr(serial->size() - 4);
  return "\u2026";
}

// Seconds and minutes are truncated, hours and days keep one decimal: 89.9 gives "89s ago", 90
// gives "1 min ago", 5400 gives "1.5 hours ago" and 172800 gives "2.0 days ago".
std::string age(std::optional<double> seconds) {
  if (!seconds) return "never";
  const double s = *seconds;
  if (s < 90) return std::to_string(static_cast<long long>(s)) + "s ago";
  if (s < 5400) return std::to_string(static_cast<long long>(s / 60)) + " min ago";
  if (s < 172800) return num_text::fixed(s / 3600, 1) + " hours ago";
  return num_text::fixed(s / 86400, 1) + " days ago";
}

// Seeks to the end for the size and reads just the last window, so a huge log costs no more than a
// small one. Binary mode keeps the offsets true byte counts, which is why a trailing carriage
// return is removed by hand.
std::vector<std::string> tail(const fs::path& path, std::size_t limit) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  in.seekg(0, std::ios::end);
  const std::streamoff size = in.tellg();
  if (size < 0) return {};
  const std::streamoff start = size > static_cast<std::streamoff>(TAIL_BYTES) ? size - TAIL_BYTES : 0;
  in.seekg(start);
  std::string bytes(static_cast<std::size_t>(size - start), '\0');
  in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // A file that shrank after it was measured gives a short read, which counts as unreadable.
  if (!in) return {};
  std::vector<std::string> lines;
  std::istringstream text(detail::valid_utf8(bytes));
  for (std::string line; std::getline(text, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(std::move(line));
  }
  // The window can open in the middle of a line, or of a character whose leftover bytes became
  // replacement marks; dropping the first line removes both. When start is 0 the first line is
  // whole and stays.
  if (start > 0 && !lines.empty()) lines.erase(lines.begin());
  if (lines.size() > limit) lines.erase(lines.begin(), lines.end() - static_cast<std::ptrdiff_t>(limit));
  return lines;
}

// Joins the copies oldest first, so cutting from the front loses the oldest text. The heading
// lines count towards max_chars and can be cut away with it.
std::string read_full_log(const fs::path& path, std::size_t max_chars) {
  std::vector<std::string> parts;
  for (const char* suffix : {".3", ".2", ".1", ""}) {
    const fs::path file = path.string() + suffix;
    std::ifstream in(file, std::ios::binary);
    if (!in) continue;
    std::ostringstream bytes;
    bytes << in.rdbuf();
    if (in.bad()) continue;
    parts.push_back("===== " + file.filename().string() + " =====\n" + detail::valid_utf8(bytes.str()));
  }
  std::string joined;
  for (std::size_t i = 0; i < parts.size(); ++i) joined += (i ? "\n" : "") + parts[i];
  std::size_t chars = unicode::length(joined);
  if (chars <= max_chars) return joined;
  // Drop leading characters (whole UTF-8 sequences) until max_chars remain.
  std::size_t cut = 0;
  // Each round drops one character: its first byte, then the continuation bytes (10xxxxxx) that
  // belong to it. A two-byte "é" moves cut by 2 but lowers chars by 1, so the result never starts
  // inside a character.
  while (chars > max_chars) {
    ++cut;
    while (cut < joined.size() && (static_cast<unsigned char>(joined[cut]) & 0xC0) == 0x80) ++cut;
    --chars;
  }
  return joined.substr(cut);
}

// ---- scrub ----

namespace {

// std::regex_replace takes only a format string; this lets the replacement be computed from each
// match. Text between matches is copied unchanged, and last always points just behind the previous
// match.
template <class Replace>
std::string replace_matches(const std::string& text, const std::regex& pattern, Replace replace) {
  std::string out;
  auto last = text.cbegin();
  for (std::sregex_iterator it(text.begin(), text.end(), pattern), end; it != end; ++it) {
    out.append(last, (*it)[0].first);
    out += replace(*it);
    last = (*it)[0].second;
  }
  out.append(last, text.cend());
  return out;
}

// Reduces the default server address to its bare host by cutting the scheme and then everything
// from the first slash. The scheme has to go first, because its own "://" contains slashes.
std::string ntfy_host() {
  std::string server(config::DEFAULT_NTFY_SERVER);
  if (auto scheme = server.find("://"); scheme != std::string::npos) server = server.substr(scheme + 3);
  if (auto slash = server.find('/'); slash != std::string::npos) server = server.substr(0, slash);
  return server;
}

// In the replacement, $& stands for the matched character, so "." becomes "\.". Unescaped, a dot
// in the host would match any character in the topic pattern.
std::string regex_escaped(const std::string& text) {
  static const std::regex special(R"([.^$|()\[\]{}*+?\\])");
  return std::regex_replace(text, special, R"(\$&)");
}

}  // namespace

// Runs from the specific to the general: the known serials by exact text, then words that look
// like serials, then the contacts. It passes no topic list on, so an owner's own topic names are
// withheld only by a direct call to scrub_contacts().
std::string scrub(std::string text, std::vector<std::string> known) {
  // With "AB12" and "AB123456" both known, replacing the shorter first would break up the longer
  // one, and its remaining characters would stay in the text.
  std::sort(known.begin(), known.end(), [](const auto& a, const auto& b) { return a.size() > b.size(); });
  for (const std::string& serial : known) {
    if (serial.empty()) continue;
    const std::string redacted = redact_serial(serial);
    // The search resumes behind the replacement, so text just written is not examined again for
    // the same serial.
    for (std::size_t at = text.find(serial); at != std::string::npos; at = text.find(serial, at + redacted.size())) {
      text.replace(at, serial.size(), redacted);
    }
  }
  // Twelve or more capitals, digits or underscores as one whole word; the two lookaheads demand at
  // least one digit and one capital. "AB12CD34EF56" becomes "…EF56", while a plain twelve-digit
  // number or an all-capitals name without digits stays.
  static const std::regex serial_shaped(R"(\b(?=[A-Z0-9_]*[0-9])(?=[A-Z0-9_]*[A-Z])[A-Z0-9_]{12,}\b)");
  text = replace_matches(text, serial_shaped, [](const std::smatch& m) { return redact_serial(m.str()); });
  return scrub_contacts(std::move(text));
}

// Exact topic names go first, then the generated topics by pattern, then e-mail addresses.
// Matching of the given names is case-sensitive and also hits inside longer words.
std::string scrub_contacts(std::string text, const std::vector<std::string>& topics) {
  for (const std::string& name : topics) {
    // Short names would also take out ordinary words; the generated topics are long.
    if (name.size() < 4) continue;
    constexpr std::string_view withheld = "(topic withheld)";
    // Resuming behind the inserted text is what ends the loop for a topic called "topic": the
    // replacement contains that word and would otherwise be found again forever.
    for (std::size_t at = text.find(name); at != std::string::npos; at = text.find(name, at + withheld.size())) {
      text.replace(at, name.size(), withheld);
    }
  }
  // The slash or host in front is required, so the bare user agent "corvale-support" is left
  // alone. Group 1 puts that prefix back: "/corvale-Ab12Cd" becomes "/corvale-(topic withheld)".
  // The pattern is built once, on the first call.
  static const std::regex topic("(/|" + regex_escaped(ntfy_host()) + ")corvale-[A-Za-z0-9]{4,}");
  text = replace_matches(text, topic, [](const std::smatch& m) { return m.str(1) + "corvale-(topic withheld)"; });
  static const std::regex email(R"([A-Za-z0-9._%+\-]+@[A-Za-z0-9.\-]+\.[A-Za-z]{2,})");
  return std::regex_replace(text, email, "(email withheld)");
}

// ---- aerial ----

namespace {

// A missing key, or a parent that is not an object, gives a shared null, so lookups can be nested
// without checks in between. The result is a reference into object and must not outlive it.
const Json& member(const Json& object, const char* key) {
  static const Json none;
  if (!object.is_object()) return none;
  auto found = object.find(key);
  return found == object.end() ? none : *found;
}

double number_or(const Json& value, double fallback) { return value.is_number() ? value.get<double>() : fallback; }

// Only the plus sign is added, as negative numbers bring their own minus. Zero counts as positive
// and reads "+0.00".
std::string signed_fixed(double value, int decimals) {
  return (value >= 0 ? "+" : "") + num_text::fixed(value, decimals);
}

// A flight date is preferred over a year. The closing note appears only when Google was requested
// but the USGS photo is in use, and has_key picks which of the two reasons it gives.
void photo_in_use(const Json& entry, bool google_shown, bool google_requested, bool has_key,
                  std::vector<std::string>& lines) {
  if (google_shown) {
    lines.push_back("  Photo in use        Google");
    return;
  }
  std::string line = "  Photo in use        USGS/NAIP";
  const Json& vintage = member(entry, "vintage");
  if (const Json& date = member(vintage, "date"); date.is_string() && !date.get<std::string>().empty()) {
    line += ", flown " + date.get<std::string>();
  } else if (const Json& year = member(vintage, "year"); !year.is_null()) {
    line += ", flown in " + shown(year);
  }
  if (const Json& resolution = member(vintage, "resolution"); !resolution.is_null()) {
    line += ", " + shown(resolution) + " per pixel";
  }
  lines.push_back(line);
  if (google_requested) {
    lines.push_back(std::string("                      <- Google was chosen. ") +
                    (has_key ? "The key returned nothing." : "No key has been saved."));
  }
}

// A numeric ageHours is the sign that a copy is on disk; without one the other fields are not
// read. Padding the label to 13 after the nine characters of "  Cached " makes 22, the column
// where the other values start.
void cache_line(const char* label, const Json& block, std::vector<std::string>& lines) {
  const Json& cache = member(block, "cache");
  const Json& hours = member(cache, "ageHours");
  std::string line = "  Cached " + padded(label, 13);
  if (!hours.is_number()) {
    lines.push_back(line + "none on disk");
    return;
  }
  lines.push_back(line + num_text::fixed(number_or(member(cache, "kb"), 0), 0) + " KB, " +
                  num_text::fixed(hours.get<double>(), 1) + " h old (refetched after " +
                  shown(member(cache, "maxAgeDays")) + " days)");
}

}  // namespace

// Anything but an array gives no lines, and missing fields fall back to defaults, so a sparse
// entry still produces its block.
std::vector<std::string> aerial_lines(const Json& entries) {
  std::vector<std::string> lines;
  if (!entries.is_array()) return lines;
  for (const Json& entry : entries) {
    const Json& core = member(entry, "core");
    lines.push_back("Core                  " + (core.is_string() && !core.get<std::string>().empty()
                                                    ? redact_serial(core.get<std::string>())
                                                    : std::string("the only core")));
    const Json& requested_json = member(entry, "requested");
    const std::string requested = requested_json.is_string() && !requested_json.get<std::string>().empty()
                                      ? requested_json.get<std::string>()
                                      : "usgs";
    const bool has_key = member(entry, "hasGoogleKey") == true;
    const bool google_requested = requested == "google";
    std::string source = "  Source chosen       " + requested;
    if (has_key) {
      source += "  (Google key saved)";
    } else if (google_requested) {
      source += "  (no Google key saved)";
    }
    lines.push_back(source);
    lines.push_back(std::string("  Debug panel         ") + (member(entry, "debugOn") == true ? "on" : "off"));
    const Json& google = member(entry, "google");
    // All three are needed: Google requested, a key saved and a Google copy in the cache.
    // Otherwise the USGS photo is reported as the one in use.
    const bool google_shown = google_requested && has_key && member(member(google, "cache"), "ageHours").is_number();
    photo_in_use(entry, google_shown, google_requested, has_key, lines);
    // The ground size and zoom below are read from the block of the photo in use, while the two
    // cache lines further down always cover both sources.
    const Json& block = google_shown ? google : member(entry, "usgs");
    const Json& span = member(block, "groundSpanM");
    const Json& per_pixel = member(block, "metersPerPixel");
    if (span.is_number() && per_pixel.is_number()) {
      lines.push_back("  Ground covered      " + num_text::fixed(span.get<double>(), 0) + " m across, " +
                      num_text::fixed(per_pixel.get<double>(), 2) + " m per pixel");
    }
    if (const Json& zoom = member(block, "zoom"); !zoom.is_null())
      lines.push_back("  Google zoom         " + shown(zoom));
    cache_line("USGS photo", member(entry, "usgs"), lines);
    cache_line("Google photo", google, lines);
    const double east = number_or(member(entry, "offsetEast"), 0);
    const double north = number_or(member(entry, "offsetNorth"), 0);
    // One nonzero offset is enough to print both: east 0 and north -1.5 read "+0.00 m east, -1.50
    // m north". A missing offset counts as 0.
    if (east != 0 || north != 0) {
      lines.push_back("  Photo nudged by     " + signed_fixed(east, 2) + " m east, " + signed_fixed(north, 2) +
                      " m north   <- set by hand");
    } else {
      lines.push_back("  Photo nudged by     not moved");
    }
  }
  return lines;
}

// ---- upload ----

std::string send(const std::string& url, const Submission& submission, double timeout, const std::string& ca_file) {
  // Success takes two steps: a status below 400, then a JSON object in the body that confirms it.
  // A status of 400 or more is reported by its number without reading the body.
  http_client::Client client({.user_agent = std::string(USER_AGENT), .ca_file = ca_file, .timeout = timeout});
  http_client::Request request;
  request.method = "POST";
  request.url = url;
  request.timeout = timeout;
  request.json({{"token", submission.token},
                {"contact", submission.contact},
                {"serial", submission.serial},
                {"version", submission.version},
                {"platform", submission.platform},
                {"report", submission.report},
                {"log", submission.log}});
  const http_client::Response response = client.send(request);
  if (response.status >= 400) {
    throw SupportError("the support intake answered HTTP " + std::to_string(response.status));
  }
  const Json reply = response.json();
  // Only the boolean true counts as accepted; a missing "ok", a 1 or the text "true" is a
  // rejection. The object test comes first because value() throws on any other JSON type.
  if (!reply.is_object() || reply.value("ok", Json(false)) != true) {
    const Json error = reply.is_object() ? reply.value("error", Json(nullptr)) : Json(nullptr);
    throw SupportError(error.is_string() && !error.get<std::string>().empty() ? error.get<std::string>()
                                                                              : "the server rejected it");
  }
  const Json reference = reply.value("reference", Json(nullptr));
  // A reference that is not a string, such as the number 1234, is returned as its JSON text,
  // "1234".
  if (reference.is_null()) return "";
  return reference.is_string() ? reference.get<std::string>() : reference.dump();
}

}  // namespace corvale::diagnostics
