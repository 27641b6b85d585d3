/*
 * Builds the image request for a box, downloads and caches the picture, and finds out when it was
 * taken. fetch goes from the cache file name to an age check, then image_url, download and an
 * atomic write; vintage does the same with a small JSON record that ask_catalogue obtains and
 * summarise_catalogue condenses. google_view is the one place where Google's zoom and size are
 * chosen, so the URL, the covered box and the debug record agree. Errors and URLs pass through
 * redact before they are logged or rethrown by fetch, because the request URL holds the key in
 * plain text.
 */
#include "app/outside/aerial_imagery.h"

#include <openssl/evp.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <fstream>
#include <iterator>
#include <regex>

#include "app/base/ascii_text.h"
#include "app/base/atomic_file.h"
#include "app/base/errors.h"
#include "app/base/json_text.h"
#include "app/base/log.h"
#include "app/base/num_text.h"

namespace corvale::aerial {
namespace {

constexpr double DEGREES = M_PI / 180.0;

// Gives the first 8 bytes of the digest as 16 hex digits, which is short enough for a file name
// and still makes a clash between boxes very unlikely.
std::string sha256_prefix(std::string_view text) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(text.data(), text.size(), digest, &length, EVP_sha256(), nullptr);
  static constexpr char HEX[] = "0123456789abcdef";
  std::string out;
  for (unsigned int i = 0; i < 8 && i < length; ++i) {
    out += HEX[digest[i] >> 4];
    out += HEX[digest[i] & 15];
  }
  return out;
}

// Five decimals are roughly a metre of latitude, so boxes that differ by less usually share one
// cache file. This text is hashed into the file names: changing its order or precision makes every
// cached file unfindable.
std::string corners_text(const Box& box) {
  return num_text::fixed(box.south, 5) + "," + num_text::fixed(box.north, 5) + "," + num_text::fixed(box.west, 5) +
         "," + num_text::fixed(box.east, 5);
}

std::string plain(double x) { return num_text::real_to_text(x); }

Json box_record(const Box& box) {
  return {{"south", box.south}, {"north", box.north}, {"west", box.west}, {"east", box.east}};
}

// A service can answer 200 with an error page, so the body is judged by its first bytes: the
// 8-byte PNG signature or the FF D8 that opens a JPEG. The casts matter where char is signed,
// since 0xFF would then compare as -1.
bool looks_like_image(std::string_view body) {
  static constexpr std::string_view PNG = "\x89PNG\r\n\x1a\n";
  return body.starts_with(PNG) || (body.size() >= 2 && static_cast<unsigned char>(body[0]) == 0xFF &&
                                   static_cast<unsigned char>(body[1]) == 0xD8);
}

std::string no_image_sentence(std::string_view source) {
  if (source == "google") return "no image returned — check the Google key and that the Maps Static API is enabled";
  return "no image returned — USGS imagery service did not answer";
}

// A missing or unreadable file counts as 0 bytes, which is below MIN_CACHED_BYTES and so never
// usable to fetch.
std::uintmax_t size_or_zero(const std::filesystem::path& file) {
  std::error_code error;
  std::uintmax_t size = std::filesystem::file_size(file, error);
  return error ? 0 : size;
}

// Case and plural endings are removed before matching, so "Meters" gives "m". "inches" loses only
// its last letter, which is why "inche" is in the list. A unit that is not text counts as metres,
// and an unknown one comes back in lower case without its trailing s.
std::string unit_abbreviation(const Json& units) {
  std::string unit = ascii_text::lower(units.is_string() ? units.get<std::string>() : "meter");
  while (!unit.empty() && unit.back() == 's') unit.pop_back();
  if (unit == "meter" || unit == "metre") return "m";
  if (unit == "centimeter" || unit == "centimetre") return "cm";
  if (unit == "foot" || unit == "feet") return "ft";
  if (unit == "inch" || unit == "inche") return "in";
  return unit;
}

constexpr std::array<const char*, 12> MONTHS = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

struct Day {
  int year = 0;
  int month = 0;
  int day = 0;
};

// Rounds down to the day, not towards zero, so times before 1970 land right: -1 ms is 31 December
// 1969.
Day utc_day(double epoch_ms) {
  using namespace std::chrono;
  sys_days days = floor<std::chrono::days>(sys_time<milliseconds>(milliseconds(std::llround(epoch_ms))));
  year_month_day ymd(days);
  return {int(ymd.year()), int(unsigned(ymd.month())), int(unsigned(ymd.day()))};
}

}  // namespace

// The aspect is width over height. For 3.0 with a short side of 1280 and a cap of 2560, the width
// starts at 3840, the scale is 2/3 and the result is 2560 by 853, so the cap wins over the short
// side. For 0.5 the result is 1280 by 2560 and nothing is scaled.
Size image_size(double aspect, int short_side, int cap) {
  double width = short_side;
  double height = short_side;
  if (aspect >= 1.0) {
    width = std::round(short_side * aspect);
  } else {
    height = std::round(short_side / aspect);
  }
  double longer = std::max(width, height);
  if (longer > cap) {
    const double scale = cap / longer;
    // At an extreme aspect the short side could round to 0 pixels, so it stays at least 1.
    width = std::max(1.0, std::round(width * scale));
    height = std::max(1.0, std::round(height * scale));
  }
  return {static_cast<int>(width), static_cast<int>(height)};
}

// Picks the closest zoom whose image still contains the whole box. On the equator a square box of
// 500 m gets 640 pixels a side; zoom 18 covers about 382 m and fails, zoom 17 covers about 764 m
// and is taken. The image therefore usually shows more ground than was asked for, which
// covered_box reports.
GoogleView google_view(const Box& box) {
  GoogleView view;
  view.lat = (box.south + box.north) / 2.0;
  view.lon = (box.west + box.east) / 2.0;
  const double aspect = box_aspect(box);
  const double span_ns = (box.north - box.south) * METRES_PER_DEGREE;
  const double span_ew = span_ns * aspect;
  // The short side and the cap are equal here, so the longer side is always GOOGLE_SIDE: an aspect
  // of 2 gives 640 by 320.
  view.size = image_size(aspect, GOOGLE_SIDE, GOOGLE_SIDE);
  // Ground per pixel halves with each zoom step and shrinks with the cosine of the latitude. The
  // pixels are those of the size parameter; scale=2 in the URL doubles the returned pixels but not
  // the ground. Both spans are written before the test, so they hold the last zoom tried even when
  // none fits.
  auto covers = [&](int zoom, double& ns, double& ew) {
    const double per_pixel = ZOOM0_METRES_PER_PIXEL * std::cos(view.lat * DEGREES) / std::pow(2.0, zoom);
    ew = view.size.width * per_pixel;
    ns = view.size.height * per_pixel;
    return ew >= span_ew && ns >= span_ns;
  };
  for (int zoom = GOOGLE_MAX_ZOOM; zoom >= GOOGLE_MIN_ZOOM; --zoom) {
    view.zoom = zoom;
    if (covers(zoom, view.covered_ns_m, view.covered_ew_m)) return view;
  }
  return view;  // the lowest zoom with its own spans
}

// Any source other than "google" is treated as USGS. The Google URL contains the real key, so it
// must go through redact before it is shown or logged.
std::string image_url(std::string_view source, const Box& box, const Hosts& hosts, std::string_view key) {
  using http_client::url_encode;
  if (source == "google") {
    GoogleView view = google_view(box);
    return hosts.google + std::string(STATIC_MAP_PATH) +
           "?center=" + url_encode(num_text::fixed(view.lat, 6) + "," + num_text::fixed(view.lon, 6)) +
           "&zoom=" + std::to_string(view.zoom) + "&size=" + std::to_string(view.size.width) + "x" +
           std::to_string(view.size.height) + "&scale=2&maptype=satellite&key=" + url_encode(key);
  }
  Size size = image_size(box_aspect(box), USGS_SHORT, USGS_CAP);
  // The service wants west, south, east, north, which is not the order of Box. The box is given in
  // degrees (4326) and the picture is drawn in Web Mercator (3857).
  return hosts.usgs + std::string(EXPORT_PATH) + "?bbox=" +
         url_encode(plain(box.west) + "," + plain(box.south) + "," + plain(box.east) + "," + plain(box.north)) +
         "&bboxSR=4326&size=" + url_encode(std::to_string(size.width) + "," + std::to_string(size.height)) +
         "&imageSR=3857&format=png&f=image";
}

Box covered_box(std::string_view source, const Box& box) {
  if (source != "google") return box;
  GoogleView view = google_view(box);
  const double half_lat = view.covered_ns_m / 2.0 / METRES_PER_DEGREE;
  // A degree of longitude shrinks with the cosine of the latitude. At 60 degrees the cosine is
  // 0.5, so the same width in metres takes twice as many degrees as on the equator.
  const double half_lon = view.covered_ew_m / 2.0 / (METRES_PER_DEGREE * std::cos(view.lat * DEGREES));
  return {view.lat - half_lat, view.lat + half_lat, view.lon - half_lon, view.lon + half_lon};
}

std::string redact(std::string_view url) {
  // A Google key is a billable credential, and the debug panel gets pasted into support threads.
  static const std::regex KEY(R"(\b(key)=[^&]*)", std::regex::icase);
  // Replaces up to the next ampersand or the end of the text and keeps the spelling of the name,
  // so "a=1&Key=xyz&b=2" becomes "a=1&Key=REDACTED&b=2". The word boundary leaves a name such as
  // "monkey" alone.
  return std::regex_replace(std::string(url), KEY, "$1=REDACTED");
}

// Prefers an exact day, then a year, and falls back to the bare credit. Either dated form also
// needs a resolution, so a record with only a date gets the bare credit.
std::string caption(std::string_view source, const std::optional<Json>& vintage) {
  if (source == "google") return "Google satellite imagery.";
  const Json record = vintage.value_or(Json::object());
  const Json& resolution = member_or_null(record, "resolution");
  const Json& date = member_or_null(record, "date");
  const Json& year = member_or_null(record, "year");
  if (resolution.is_string() && date.is_string()) {
    return "USGS/NAIP imagery, flown " + date.get<std::string>() + ", " + resolution.get<std::string>() + " per pixel.";
  }
  if (resolution.is_string() && year.is_number_integer()) {
    return "USGS/NAIP imagery, flown in " + std::to_string(year.get<std::int64_t>()) + ", " +
           resolution.get<std::string>() + " per pixel.";
  }
  return "USGS/NAIP imagery.";
}

// Claims only what holds for all the listed images. Two images from 2019 and 2021, both at 0.6 m,
// give images 2, year 2021 and resolution "0.6 m" but no date, and caption then says "flown in
// 2021".
std::optional<Json> summarise_catalogue(const Json& answer) {
  const Json& features = member_or_null(answer, "features");
  if (!features.is_array() || features.empty()) return std::nullopt;
  std::vector<Day> dates;
  std::vector<std::int64_t> years;
  std::vector<std::string> resolutions;
  for (const Json& feature : features) {
    const Json& attributes = member_or_null(feature, "attributes");
    const Json& acquired = member_or_null(attributes, "acquisition_date");
    if (acquired.is_number()) dates.push_back(utc_day(acquired.get<double>()));
    const Json& year = member_or_null(attributes, "Year");
    // A zero counts as not filled in, here and for the resolution below.
    if (year.is_number() && year.get<double>() != 0.0) years.push_back(std::llround(year.get<double>()));
    const Json& value = member_or_null(attributes, "resolution_value");
    if (value.is_number() && value.get<double>() != 0.0) {
      std::string text = num_text::general(value.get<double>(), 12) + " " +
                         unit_abbreviation(member_or_null(attributes, "resolution_units"));
      // Equal texts are kept once, so a single entry at the end means that all known resolutions
      // agree.
      if (std::find(resolutions.begin(), resolutions.end(), text) == resolutions.end()) resolutions.push_back(text);
    }
  }
  Json record = {{"images", features.size()}};
  // One dated image among several is not enough, since the day would be wrong for the others.
  if (features.size() == 1 && dates.size() == 1) {
    const Day& d = dates.front();
    record["date"] = std::to_string(d.day) + " " + MONTHS[d.month - 1] + " " + std::to_string(d.year);
  }
  if (!years.empty()) {
    // The newest year wins. Acquisition dates are used only when no image carried a year.
    record["year"] = *std::max_element(years.begin(), years.end());
  } else if (!dates.empty()) {
    record["year"] =
        std::max_element(dates.begin(), dates.end(), [](const Day& a, const Day& b) { return a.year < b.year; })->year;
  }
  if (resolutions.size() == 1) record["resolution"] = resolutions.front();
  return record;
}

std::filesystem::path image_file(const std::filesystem::path& folder, std::string_view source, const Box& box) {
  return folder / ("aerial-" + std::string(source) + "-" +
                   sha256_prefix(std::string(source) + ":" + corners_text(box)) + ".png");
}

// The name has no source in it because vintage keeps records for "usgs" alone.
std::filesystem::path vintage_file(const std::filesystem::path& folder, const Box& box) {
  return folder / ("vintage-" + sha256_prefix("vintage:" + corners_text(box)) + ".json");
}

// client_ is built from parts_, not from the moved-from argument, so parts_ has to stay declared
// before client_.
Imagery::Imagery(ImageryParts parts)
    : parts_(std::move(parts)),
      client_(http_client::Options{std::string(USER_AGENT), parts_.ca_file, DOWNLOAD_TIMEOUT_S, IMAGE_CAP_BYTES}) {}

double Imagery::age_of(const std::filesystem::path& file) const {
  std::error_code error;
  auto written = std::filesystem::last_write_time(file, error);
  // A file whose time cannot be read is reported as twice the cache life, so it counts as expired.
  if (error) return CACHE_LIFE_S * 2;
  // The file clock may count from another epoch, so its time is converted before it is compared
  // with wall time.
  const auto system = std::chrono::file_clock::to_sys(written);
  const double seconds = std::chrono::duration<double>(system.time_since_epoch()).count();
  return parts_.clock.wall() - seconds;
}

std::string Imagery::download(const std::string& url, std::string_view source) {
  if (!parts_.reach.allows("aerial imagery")) throw Error("aerial imagery is not fetched from a test run");
  http_client::Request request;
  request.url = url;
  request.timeout = DOWNLOAD_TIMEOUT_S;
  request.max_body_bytes = parts_.image_cap;
  http_client::Response response;
  try {
    response = client_.send(request);
  } catch (const http_client::HttpError& error) {
    // A transport error may quote the request URL, and with it the key.
    throw Error(redact(error.what()));
  }
  if (response.status < 200 || response.status >= 300 || !looks_like_image(response.body)) {
    throw Error(no_image_sentence(source));
  }
  // A member of a local is not moved on return by itself; without the move the whole image would
  // be copied.
  return std::move(response.body);
}

std::filesystem::path Imagery::fetch(std::string_view source, const Box& box, const std::filesystem::path& folder,
                                     std::string_view key) {
  const std::filesystem::path file = image_file(folder, source, box);
  // Decided before the download, so the catch block knows whether there is an old copy to fall
  // back on. A copy of 100 days is past the 90-day life and is downloaded again, but is still
  // returned when that fails, including when the outbound gate refuses.
  const bool usable = size_or_zero(file) > MIN_CACHED_BYTES;
  if (usable && age_of(file) < CACHE_LIFE_S) return file;
  const std::string url = image_url(source, box, parts_.hosts(), key);
  try {
    std::filesystem::create_directories(folder);
    std::string bytes = download(url, source);
    atomic_file::write(file, bytes);
    return file;
  } catch (const std::exception& error) {
    // A stale photo beats none.
    log::named<"aerial">()->info("{} imagery failed for {}: {}", source, redact(url), redact(error.what()));
    if (usable) return file;
    throw Error(redact(error.what()));
  }
}

// Asks about the centre point only, not the whole box. A refusal by the gate or a transport error
// throws, while a bad status or an empty list gives absent; vintage treats them alike.
std::optional<Json> Imagery::ask_catalogue(const Box& box, double timeout) {
  if (!parts_.reach.allows("aerial imagery")) throw Error("the imagery catalogue is not asked from a test run");
  const double lat = (box.south + box.north) / 2.0;
  const double lon = (box.west + box.east) / 2.0;
  // x is the longitude and y the latitude. The reference system here has to agree with inSR below.
  Json point = {{"x", lon}, {"y", lat}, {"spatialReference", {{"wkid", 4326}}}};
  http_client::Request request;
  request.url = parts_.hosts().usgs + std::string(CATALOGUE_PATH);
  request.query = {{"geometry", json_text::compact(point)},
                   {"geometryType", "esriGeometryPoint"},
                   {"inSR", "4326"},
                   {"spatialRel", "esriSpatialRelIntersects"},
                   {"where", "Category=1"},
                   {"returnGeometry", "false"},
                   {"f", "json"},
                   {"outFields", "Year,acquisition_date,resolution_value,resolution_units"},
                   {"orderByFields", "acquisition_date DESC"},
                   {"resultRecordCount", "20"}};
  request.timeout = timeout;
  request.max_body_bytes = 1u << 20;
  http_client::Response response = client_.send(request);
  if (response.status < 200 || response.status >= 300) return std::nullopt;
  return summarise_catalogue(response.json());
}

// A record is kept for 90 days, a miss for 6 hours. Failures are stored as misses too, so a
// service that is down is not asked again on every call. Unlike fetch, this does not fall back to
// an expired record: the new answer or a miss replaces it.
std::optional<Json> Imagery::vintage(std::string_view source, const Box& box, const std::filesystem::path& folder,
                                     double timeout) {
  if (source != "usgs") return std::nullopt;
  const std::filesystem::path file = vintage_file(folder, box);
  if (std::optional<Json> kept = json_text::parse_file(file); kept && kept->is_object()) {
    const bool miss = member_or_null(*kept, "miss") == true;
    if (age_of(file) < (miss ? VINTAGE_MISS_LIFE_S : CACHE_LIFE_S)) {
      if (miss) return std::nullopt;
      return kept;
    }
  }
  std::optional<Json> record;
  try {
    record = ask_catalogue(box, timeout);
  } catch (const std::exception& error) {
    log::named<"aerial">()->debug("imagery catalogue: {}", redact(error.what()));
  }
  try {
    std::filesystem::create_directories(folder);
    atomic_file::write(file, json_text::spaced(record ? *record : Json{{"miss", true}}));
  } catch (const std::exception&) {
    // an unkept answer is only asked again
  }
  return record;
}

Json Imagery::debug_info(std::string_view source, const Box& box, const std::filesystem::path& folder,
                         std::string_view key, const std::optional<Json>& vintage) const {
  const Box covered = covered_box(source, box);
  // The span is the north-south extent of the ground the image covers, not of the requested box.
  const double span = (covered.north - covered.south) * METRES_PER_DEGREE;
  Json info = {{"source", source},
               {"box", box_record(box)},
               {"covered", box_record(covered)},
               {"groundSpanM", num_text::round_half_even(span, 1)},
               {"metersPerPixel", num_text::round_half_even(span / PX, 3)},
               {"imagePx", PX},
               {"url", redact(image_url(source, box, parts_.hosts(), key))},
               {"vintage", vintage ? *vintage : Json(nullptr)}};
  if (source == "google") info["zoom"] = google_view(box).zoom;
  const std::filesystem::path file = image_file(folder, source, box);
  std::error_code error;
  // The form with an error code keeps a file system error from throwing, and the file then shows
  // as not cached.
  if (std::filesystem::exists(file, error)) {
    // The 90 here is CACHE_LIFE_S in days (7776000 / 86400) and has to change with it.
    info["cache"] = {{"file", file.filename().string()},
                     {"kb", num_text::round_half_even(static_cast<double>(size_or_zero(file)) / 1024.0, 1)},
                     {"ageHours", num_text::round_half_even(age_of(file) / 3600.0, 1)},
                     {"maxAgeDays", 90}};
  } else {
    info["cache"] = {{"kb", 0}, {"ageHours", nullptr}};
  }
  return info;
}

}  // namespace corvale::aerial
