// The radar's downloads and their disk cache under radar/ in the data directory: WMS pictures
// and land overlays named by their box, the tiled source's index, and tiles named by frame.
#include <openssl/evp.h>
#include <sys/stat.h>

#include <cmath>
#include <fstream>
#include <iterator>

#include "app/base/clock.h"
#include "app/base/json_text.h"
#include "app/base/num_text.h"
#include "app/outside/cache_file.h"
#include "app/outside/radar.h"

namespace corvale::radar {
namespace {

namespace fs = std::filesystem;

// Turns a box or a tile position into a PNG on disk, asking the service only when the cached copy
// is missing, too small or too old. Pictures, overlays and tiles each build a file name and a
// request, then share cached_png, which picks between the cached file, a download and an old copy.
// Tiles take two steps: latest_frame reads the service's index for a host and path, and fetch_tile
// builds tile addresses from that frame. Age is read from the file's modification time alone, so
// age_of decides both what is fetched again and what sweep_tiles deletes.
constexpr std::string_view PNG_SIGNATURE = "\x89PNG\r\n\x1a\n";
// A cached file must be larger than its floor to be served, so an empty or cut-off file is fetched
// again however new it is.
constexpr std::size_t PICTURE_MIN_BYTES = 200;
constexpr std::size_t OVERLAY_MIN_BYTES = 120;
constexpr std::size_t TILE_MIN_BYTES = 60;
constexpr std::size_t INDEX_MIN_BYTES = 10;
constexpr std::string_view OVERLAY_PATH = "/osm/service";
constexpr std::string_view OVERLAY_LAYER = "OSM-Overlay-WMS";

// The first 16 hexadecimal digits of the SHA-256 of `text`.
std::string tag_of(const std::string& text) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  // Hashing gives every name the same short length and keeps characters such as the slashes of a
  // frame path out of the file name.
  if (EVP_Digest(text.data(), text.size(), digest, &size, EVP_sha256(), nullptr) != 1) {
    throw RadarError("could not name a radar cache file");
  }
  static constexpr char HEX[] = "0123456789abcdef";
  std::string out;
  // Eight bytes give sixteen digits, high half first: the byte 0x4f becomes "4" then "f".
  for (unsigned int i = 0; i < 8; ++i) {
    out += HEX[digest[i] >> 4];
    out += HEX[digest[i] & 0x0F];
  }
  return out;
}

// Corners are rounded to a tenth of a metre, so boxes that differ by less usually share a file:
// 1234.56 and 1234.58 both read 1234.6. Width and height are part of the name because the same box
// at another pixel size is another picture.
std::string box_tag(const Box& box, int width, int height) {
  return tag_of(num_text::fixed(box.minx, 1) + "," + num_text::fixed(box.miny, 1) + "," + num_text::fixed(box.maxx, 1) +
                "," + num_text::fixed(box.maxy, 1) + "," + std::to_string(width) + "," + std::to_string(height));
}

// The error_code overload makes a missing file an absent size instead of an exception.
std::optional<std::uintmax_t> size_of(const fs::path& path) {
  std::error_code error;
  const std::uintmax_t size = fs::file_size(path, error);
  if (error) return std::nullopt;
  return size;
}

bool usable(const fs::path& path, std::size_t min_bytes) {
  const std::optional<std::uintmax_t> size = size_of(path);
  return size && *size > min_bytes;
}

// The box must be in Mercator metres to match the CRS, with minx and miny before maxx and maxy.
// Width and height should have the box's shape, or the service stretches the picture.
http_client::Query wms_query(std::string_view layer, const Box& box, int width, int height) {
  return {{"SERVICE", "WMS"},
          {"VERSION", "1.3.0"},
          {"REQUEST", "GetMap"},
          {"LAYERS", std::string(layer)},
          {"STYLES", ""},
          {"CRS", "EPSG:3857"},
          // Never swapped: a swapped box answers a valid, empty picture.
          {"BBOX", json_text::real(box.minx) + "," + json_text::real(box.miny) + "," + json_text::real(box.maxx) + "," +
                       json_text::real(box.maxy)},
          {"WIDTH", std::to_string(width)},
          {"HEIGHT", std::to_string(height)},
          {"FORMAT", "image/png"},
          {"TRANSPARENT", "true"}};
}

// A frame host the wall may fetch tiles from: https:// and a host, with no user part, no path.
bool plain_https_host(const std::string& host) {
  // The match is exact and lower case. A port passes, since a colon is not among the refused
  // characters below; a slash, a query mark or a user part does not.
  constexpr std::string_view SCHEME = "https://";
  if (!host.starts_with(SCHEME)) return false;
  const std::string_view rest = std::string_view(host).substr(SCHEME.size());
  if (rest.empty()) return false;
  return rest.find_first_of("@/?#\\ ") == std::string_view::npos;
}

}  // namespace

Fetcher::Fetcher(Hosts hosts, http_client::Options options) : hosts_(std::move(hosts)), client_(std::move(options)) {}

// The caller picks the size floor and the lifetime. A failed refresh leaves the old file and its
// modification time alone, so its age stays true and the next call asks the service again.
fs::path Fetcher::cached_png(const fs::path& file, const std::string& url, const http_client::Query& query,
                             std::size_t min_bytes, double life_s, double timeout) {
  const std::optional<double> age = age_of(file);
  // With a life of 150 s, a file aged 149 s is returned without a request and one aged exactly 150
  // s is not.
  if (usable(file, min_bytes) && age && *age < life_s) return file;
  std::string failure;
  try {
    http_client::Request request;
    request.url = url;
    request.query = query;
    request.headers = {{"User-Agent", "corvale"}};
    request.timeout = timeout;
    const http_client::Response response = client_.send(request);
    // The body is checked as well as the status, because a WMS service can report an error as an
    // XML document under a 200 answer. Storing that would replace a good picture with text.
    if (response.status >= 200 && response.status < 300 && response.body.starts_with(PNG_SIGNATURE)) {
      cache_file::write_whole(file, response.body);
      return file;
    }
    // Reached on a bad status or a body that is not a PNG; the message is thrown only if no old
    // file can stand in.
    failure = "radar service did not return an image";
  } catch (const std::exception& error) {
    // A failed write of the cache file lands here too, and is handled like a failed download.
    failure = error.what();
  }
  // A stale picture with its age beats an empty frame, which reads as clear skies.
  if (usable(file, min_bytes)) return file;
  throw RadarError(failure);
}

fs::path Fetcher::fetch(const Box& box, const fs::path& cache_dir, std::string_view source_id, int width, int height,
                        double timeout) {
  // The name, host, path and layer below all come from the resolved entry, so an unknown id shares
  // the default source's files instead of getting its own.
  const Source& s = source(source_id);
  const fs::path file = cache_dir / "radar" / (std::string(s.id) + "-" + box_tag(box, width, height) + ".png");
  return cached_png(file, hosts_.of(s.id) + std::string(s.path), wms_query(s.layer, box, width, height),
                    PICTURE_MIN_BYTES, PICTURE_FRESH_S, timeout);
}

// The name uses the same box tag as the radar picture, so passing the same box and size to both
// calls gives two images that line up. The overlay is kept for 2592000 s, which is 30 days.
fs::path Fetcher::fetch_basemap(const Box& box, const fs::path& cache_dir, int width, int height, double timeout) {
  const fs::path file = cache_dir / "radar" / ("base-" + box_tag(box, width, height) + ".png");
  return cached_png(file, hosts_.overlay + std::string(OVERLAY_PATH), wms_query(OVERLAY_LAYER, box, width, height),
                    OVERLAY_MIN_BYTES, OVERLAY_KEEP_S, timeout);
}

std::optional<TiledFrame> Fetcher::latest_frame(const fs::path& cache_dir, std::string_view source_id, double timeout,
                                                double fresh_s) {
  const Source& s = source(source_id);
  // A WMS source has no index, so this returns before touching the disk or the network.
  if (!s.tiled) return std::nullopt;
  const fs::path file = cache_dir / "radar" / (std::string(s.id) + "-index.json");
  const std::optional<double> age = age_of(file);
  // The conditions are the reverse of those in cached_png: any one of them is enough to ask for a
  // new index.
  if (!usable(file, INDEX_MIN_BYTES) || !age || *age >= fresh_s) {
    try {
      http_client::Request request;
      request.url = hosts_.of(s.id) + std::string(s.path);
      request.headers = {{"User-Agent", "corvale"}};
      request.timeout = timeout;
      const http_client::Response response = client_.send(request);
      if (response.status >= 200 && response.status < 300) {
        json_text::parse(response.body);  // only an index that reads is kept
        cache_file::write_whole(file, response.body);
      }
    } catch (const std::exception&) {
      // The index kept, however old, still names frames.
    }
  }
  // The index is read back from disk whether or not the download worked, so a new and an old index
  // pass the same checks below.
  const std::optional<Json> index = json_text::parse_file(file);
  if (!index) return std::nullopt;
  const Json& past = member_or_null(member_or_null(*index, "radar"), "past");
  const Json& host = member_or_null(*index, "host");
  if (!past.is_array() || past.empty() || !host.is_string()) return std::nullopt;
  // The last entry of the list is taken as the newest frame.
  const Json& newest = past.back();
  const Json& path = member_or_null(newest, "path");
  const Json& time = member_or_null(newest, "time");
  if (!path.is_string() || !time.is_number()) return std::nullopt;
  // The host comes from a downloaded file: tiles are fetched only from a plain https:// host.
  if (!plain_https_host(host.get<std::string>())) return std::nullopt;
  return TiledFrame{host.get<std::string>(), path.get<std::string>(), time.get<double>()};
}

// Expects x and y already in range for the zoom, as Tile holds them.
fs::path Fetcher::fetch_tile(const fs::path& cache_dir, const TiledFrame& frame, int z, std::int64_t x, std::int64_t y,
                             std::string_view source_id, double timeout) {
  const Source& s = source(source_id);
  // TiledFrame is a plain struct any caller can fill, so the host is checked again here, before
  // the cache is consulted.
  if (!plain_https_host(frame.host)) throw RadarError("radar tiles come only from an https:// host");
  // The frame path is in the key, so a new frame gets new files and never shows an older frame's
  // tiles. The files of past frames stay until sweep_tiles removes them.
  const std::string key = frame.path + "|" + std::to_string(z) + "|" + std::to_string(x) + "|" + std::to_string(y);
  const fs::path file = cache_dir / "radar" / "tiles" / (tag_of(key) + ".png");
  const std::string url = frame.host + frame.path + "/256/" + std::to_string(z) + "/" + std::to_string(x) + "/" +
                          std::to_string(y) + "/" + std::string(s.layer) + ".png";
  return cached_png(file, url, {}, TILE_MIN_BYTES, TILE_KEEP_S, timeout);
}

std::optional<double> age_of(const fs::path& path, std::optional<double> now) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return std::nullopt;
  const double written = static_cast<double>(info.st_mtim.tv_sec) + static_cast<double>(info.st_mtim.tv_nsec) / 1e9;
  // A file stamped later than the clock counts as age 0, not negative, so it reads as just
  // written.
  return std::max(0.0, now.value_or(system_clock().wall()) - written);
}

int sweep_tiles(const fs::path& cache_dir, double keep_s, std::optional<double> now) {
  std::error_code error;
  fs::directory_iterator entries(cache_dir / "radar" / "tiles", error);
  // Before the first tile is stored the folder may not exist, which counts as nothing to delete.
  if (error) return 0;
  int deleted = 0;
  for (const fs::directory_entry& entry : entries) {
    const std::optional<double> age = age_of(entry.path(), now);
    // A file exactly keep_s old stays: at 3600 s it is kept, at 3601 s it goes. Folders and
    // entries whose age cannot be read are skipped.
    if (!age || *age <= keep_s || !entry.is_regular_file(error)) continue;
    // remove returns false when the file has already gone, so only files this call deleted are
    // counted.
    if (fs::remove(entry.path(), error)) ++deleted;
  }
  return deleted;
}

}  // namespace corvale::radar
