// The aerial photo under the map: US public-domain orthoimagery ("usgs", an ArcGIS image server)
// or Google's satellite view with the owner's key ("google"), fetched for a photo box, cached in
// the aerial/ folder, credited, dated from the image catalogue and described for the debug
// panel. A URL carrying the owner's key leaves this module only redacted. Every fetch asks the
// outbound-call gate first. Safe from any thread; cache files are replaced whole.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "app/base/clock.h"
#include "app/base/http_client.h"
#include "app/base/json.h"
#include "app/host/phonehome.h"
#include "app/outside/aerial.h"

namespace corvale::aerial {

inline constexpr int PX = 1280;
inline constexpr int USGS_SHORT = 1280;
inline constexpr int USGS_CAP = 2560;
inline constexpr int GOOGLE_SIDE = 640;  // requested at scale 2, so PX pixels come back
inline constexpr int GOOGLE_MIN_ZOOM = 11;
inline constexpr int GOOGLE_MAX_ZOOM = 21;
inline constexpr double CACHE_LIFE_S = 7776000.0;
inline constexpr double VINTAGE_MISS_LIFE_S = 21600.0;
// A smaller file is an error page or a blank tile, never a photo worth keeping.
inline constexpr std::uintmax_t MIN_CACHED_BYTES = 1000;
inline constexpr double DOWNLOAD_TIMEOUT_S = 45.0;
inline constexpr double CATALOGUE_TIMEOUT_S = 8.0;
// A 2560-pixel PNG of dense trees is a few MiB; this is far past any real photo.
inline constexpr std::size_t IMAGE_CAP_BYTES = 32u << 20;
inline constexpr double ZOOM0_METRES_PER_PIXEL = 156543.03392;
inline constexpr std::string_view USER_AGENT = "corvale-aerial";
inline constexpr std::string_view EXPORT_PATH = "/arcgis/rest/services/USGSNAIPPlus/ImageServer/exportImage";
inline constexpr std::string_view CATALOGUE_PATH = "/arcgis/rest/services/USGSNAIPPlus/ImageServer/query";
inline constexpr std::string_view STATIC_MAP_PATH = "/maps/api/staticmap";

// Where each service answers ("https://host", no trailing slash).
struct Hosts {
  std::string usgs;
  std::string google;
};

struct Size {
  int width = 0;
  int height = 0;
  bool operator==(const Size&) const = default;
};
// The image size of a ground aspect: the short side held, the longer side capped.
Size image_size(double aspect, int short_side, int cap);

// What Google is asked for a box: centre, zoom, size, and the ground it then covers.
struct GoogleView {
  double lat = 0.0;
  double lon = 0.0;
  int zoom = GOOGLE_MIN_ZOOM;
  Size size;
  double covered_ns_m = 0.0;
  double covered_ew_m = 0.0;
};
GoogleView google_view(const Box& box);

// The request URL of the source's image for the box (the key in it for "google").
std::string image_url(std::string_view source, const Box& box, const Hosts& hosts, std::string_view key);
// The box the image really covers: the box itself for "usgs", the zoom's ground for "google".
Box covered_box(std::string_view source, const Box& box);
// The URL with every key= value replaced by "REDACTED".
std::string redact(std::string_view url);
// The credit line for the source and its vintage record.
std::string caption(std::string_view source, const std::optional<Json>& vintage);
// The vintage record of a catalogue answer, absent when it lists no raster.
std::optional<Json> summarise_catalogue(const Json& answer);

// The cache files of a box.
std::filesystem::path image_file(const std::filesystem::path& folder, std::string_view source, const Box& box);
std::filesystem::path vintage_file(const std::filesystem::path& folder, const Box& box);

struct ImageryParts {
  std::function<Hosts()> hosts;  // read on every call, so a settings save takes effect
  Clock& clock;
  phonehome::Reach reach = {};
  std::size_t image_cap = IMAGE_CAP_BYTES;
  std::string ca_file = {};  // empty: the process's trusted roots
};

class Imagery {
 public:
  explicit Imagery(ImageryParts parts);
  Imagery(const Imagery&) = delete;
  Imagery& operator=(const Imagery&) = delete;

  // The path of the cached image for the box; a fresh cache is used as is, a failed download
  // falls back to any cached copy however old. Throws Error when nothing can be had.
  std::filesystem::path fetch(std::string_view source, const Box& box, const std::filesystem::path& folder,
                              std::string_view key = {});
  // The catalogue's record for the box centre ("usgs" only), or absent; never throws.
  std::optional<Json> vintage(std::string_view source, const Box& box, const std::filesystem::path& folder,
                              double timeout = CATALOGUE_TIMEOUT_S);
  // The debug panel's record; fetches nothing.
  Json debug_info(std::string_view source, const Box& box, const std::filesystem::path& folder, std::string_view key,
                  const std::optional<Json>& vintage) const;

 private:
  std::string download(const std::string& url, std::string_view source);
  std::optional<Json> ask_catalogue(const Box& box, double timeout);
  double age_of(const std::filesystem::path& file) const;

  ImageryParts parts_;
  http_client::Client client_;
};

}  // namespace corvale::aerial
