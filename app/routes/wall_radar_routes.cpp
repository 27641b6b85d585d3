// The wall's radar: the frame description and the three pictures, all for the middle of the
// whole yard and the wall's own aspect, so the description, the picture, the land and the
// tiles of one wall always agree.
#include <cmath>
#include <fstream>
#include <iterator>

#include "app/base/log.h"
#include "app/base/num_text.h"
#include "app/routes/wall_routes.h"
#include "app/web/handler.h"

namespace corvale::wall_routes {
namespace {

constexpr std::string_view PNG_TYPE = "image/png";

struct Place {
  double latitude;
  double longitude;
};

// Takes the midpoint of the recorded bounds, `a` and `b` being latitudes, `c` and `d` longitudes:
// 50.0 and 50.2 give 50.1. Absent when there is no bounds function or nothing recorded.
std::optional<Place> yard_middle(Context& context) {
  const std::optional<pending::Bounds> bounds = context.yard_bounds ? context.yard_bounds() : std::nullopt;
  if (!bounds) return std::nullopt;
  return Place{(bounds->a + bounds->b) / 2.0, (bounds->c + bounds->d) / 2.0};
}

// Zero, negative, infinite and NaN spans all fall back to the default. The finite test is needed
// because infinity would pass the comparison with zero.
double span_of(const config::Settings& settings) {
  const double span = settings.wall_radar_span_km;
  return std::isfinite(span) && span > 0.0 ? span : radar::DEFAULT_SPAN_KM;
}

// A missing and an unreadable `a` both come back absent, which `radar::clamp_aspect` accepts.
std::optional<double> aspect_of(handler::Handler& h) {
  const std::optional<std::string> a = h.query("a");
  return a ? num_text::parse_real(*a) : std::nullopt;
}

// Fixes the shape's text for the picture addresses, whose routes parse it back through
// `aspect_of`: 1.77777 travels as 1.7778.
std::string four_decimals(double x) { return num_text::fixed(x, 4); }
std::int64_t whole_seconds(double t) { return static_cast<std::int64_t>(std::floor(t)); }

// Turns a file's age back into a time on the caller's clock: an age of 30 at `now` 1000 gives 970.
// Absent when the age is unknown.
std::optional<double> written_at(const std::filesystem::path& file, double now) {
  const std::optional<double> age = radar::age_of(file, now);
  return age ? std::optional<double>(now - *age) : std::nullopt;
}

// Reads the whole file before the caller's `send` begins, so a file that can't be opened throws
// while a 404 can still be answered.
std::string bytes_of(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) throw radar::RadarError("the radar picture could not be read");
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void no_picture(handler::Handler& h) { h.send(404, "", PNG_TYPE); }

// Step 5 onwards of the frame description, for a place a source covers.
Json describe_frame(Context& context, const config::Settings& settings, const Place& place, const std::string& source,
                    double shape) {
  const double span = span_of(settings);
  const radar::Frame frame = radar::wall_frame(place.latitude, place.longitude, span, shape);
  const double now = context.clock.wall();
  std::optional<double> stamp;
  std::string image_url;
  Json tiles = Json::array();
  // A tiled source yields a tile list and leaves `imageUrl` empty; any other yields one picture
  // address and an empty tile list. Without a newest frame the answer ends here, before the land
  // is fetched.
  if (radar::is_tiled(source)) {
    const std::optional<radar::TiledFrame> newest = context.radar.latest_frame(context.data_dir, source);
    if (!newest) return Json{{"available", false}, {"why", UNREACHABLE}};
    stamp = newest->time;
    for (const radar::Tile& tile : radar::tile_plan(frame.box, frame.width, frame.height, std::nullopt, source).tiles)
      tiles.push_back(tile.to_json());
  } else {
    const std::filesystem::path picture =
        context.radar.fetch(frame.box, context.data_dir, source, frame.width, frame.height);
    stamp = written_at(picture, now);
    // `t` is the picture's write time in whole seconds, so the address changes when a newer
    // picture is stored. The picture route reads only `a`.
    image_url = "/radar.png?a=" + four_decimals(shape) + "&t=" + std::to_string(whole_seconds(stamp.value_or(now)));
  }
  // A stamp ahead of the clock counts as brand new: stamp 1005 at `now` 1000 gives -5, raised to
  // 0. An unknown stamp stays absent and is not treated as age zero.
  const radar::Freshness fresh =
      radar::freshness(stamp ? std::optional<double>(std::max(0.0, now - *stamp)) : std::nullopt);
  std::string base_url;
  // The land has its own try because the radar is still worth showing without it; a failure leaves
  // `baseUrl` empty and `available` true.
  try {
    const std::filesystem::path base =
        context.radar.fetch_basemap(frame.box, context.data_dir, frame.width, frame.height);
    base_url = "/radar-base.png?a=" + four_decimals(shape) +
               "&t=" + std::to_string(whole_seconds(written_at(base, now).value_or(now)));
  } catch (const std::exception& error) {
    log::named<"wall">()->debug("radar basemap failed: {}", error.what());
  }
  Json body;
  body["available"] = true;
  body["why"] = "";
  body["imageUrl"] = image_url;
  body["tiles"] = std::move(tiles);
  body["baseUrl"] = base_url;
  body["credit"] = radar::credit(source);
  body["source"] = radar::label(source);
  body["spanKm"] = span;
  body["rings"] = radar::rings(span, settings.units);
  body["updated"] = fresh.text;
  body["stale"] = fresh.stale;
  body["units"] = settings.units;
  body["shape"] = num_text::round_half_even(shape, 4);
  body["sourceId"] = source;
  return body;
}

// The source and frame of the wall's radar, or absent when radar is off or has no place.
struct WallFrame {
  std::string source;
  radar::Frame frame;
};
// Repeats the decisions of `wall_radar` in the same order and with the same helpers, so a picture
// request arrives at the frame that was described. Settings and bounds are read anew on each
// request, so a change between the two requests shows in the picture. Exceptions pass through to
// the wrapper in `picture`.
std::optional<WallFrame> wall_frame_of(Context& context, handler::Handler& h) {
  const config::Settings settings = context.settings.copy();
  if (!settings.wall_show_radar) return std::nullopt;
  const std::optional<Place> place = yard_middle(context);
  if (!place) return std::nullopt;
  std::optional<std::string> source = radar::source_for(place->latitude, place->longitude);
  if (!source) return std::nullopt;
  const double shape = radar::clamp_aspect(aspect_of(h));
  return WallFrame{*source, radar::wall_frame(place->latitude, place->longitude, span_of(settings), shape)};
}

// A tiled source has no single picture, so it gets the empty 404 here and is served by
// `radar_tile_png`.
void radar_png(Context& context, handler::Handler& h) {
  const std::optional<WallFrame> wall = wall_frame_of(context, h);
  if (!wall || radar::is_tiled(wall->source)) return no_picture(h);
  const radar::Frame& f = wall->frame;
  h.send(200, bytes_of(context.radar.fetch(f.box, context.data_dir, wall->source, f.width, f.height)), PNG_TYPE);
}

void radar_base_png(Context& context, handler::Handler& h) {
  const std::optional<WallFrame> wall = wall_frame_of(context, h);
  if (!wall) return no_picture(h);
  const radar::Frame& f = wall->frame;
  h.send(200, bytes_of(context.radar.fetch_basemap(f.box, context.data_dir, f.width, f.height)), PNG_TYPE);
}

// Gives -1 for a missing or unreadable number, so the caller's test for negatives rejects those
// too.
std::int64_t whole_query(handler::Handler& h, std::string_view key) {
  const std::optional<std::string> text = h.query(key);
  if (!text) return -1;
  return num_text::parse_integer(*text).value_or(-1);
}

void radar_tile_png(Context& context, handler::Handler& h) {
  const std::int64_t z = whole_query(h, "z");
  const std::int64_t x = whole_query(h, "x");
  const std::int64_t y = whole_query(h, "y");
  // The zoom must be checked before the shift below, which is undefined for a negative count and
  // for 64 or more. It also keeps the later cast to `int` lossless.
  if (z < 0 || z > MAX_TILE_ZOOM) return no_picture(h);
  // Each side of the grid holds 2 to the power `z` tiles: zoom 3 gives 8, so `x` and `y` run from
  // 0 to 7. Bad coordinates are turned away before settings are read or anything is fetched.
  const std::int64_t count = std::int64_t{1} << z;
  if (x < 0 || y < 0 || x >= count || y >= count) return no_picture(h);
  const std::optional<WallFrame> wall = wall_frame_of(context, h);
  if (!wall || !radar::is_tiled(wall->source)) return no_picture(h);
  const std::optional<radar::TiledFrame> newest = context.radar.latest_frame(context.data_dir, wall->source);
  if (!newest) return no_picture(h);
  h.send(200, bytes_of(context.radar.fetch_tile(context.data_dir, *newest, static_cast<int>(z), x, y, wall->source)),
         PNG_TYPE);
}

// Every picture route answers an empty 404 on any failure: an image element shows nothing.
routes::Branch picture(Context& context, void (*route)(Context&, handler::Handler&)) {
  return [&context, route](handler::Handler& h) {
    try {
      route(context, h);
    } catch (const std::exception& error) {
      log::named<"wall">()->debug("radar picture failed: {}", error.what());
      no_picture(h);
    }
  };
}

}  // namespace

// Each refusal carries its own `why`, tested in the order off, no position, no source for the
// place. Anything thrown on the way, including a failed picture fetch, becomes the unreachable
// answer, so the route still replies with status 200.
Json wall_radar(Context& context, std::optional<double> aspect) {
  try {
    const config::Settings settings = context.settings.copy();
    if (!settings.wall_show_radar) return Json{{"available", false}, {"why", RADAR_OFF}};
    const std::optional<Place> place = yard_middle(context);
    if (!place) return Json{{"available", false}, {"why", NO_POSITION}};
    const std::optional<std::string> source = radar::source_for(place->latitude, place->longitude);
    if (!source) return Json{{"available", false}, {"why", radar::NOWHERE_MESSAGE}};
    return describe_frame(context, settings, *place, *source, radar::clamp_aspect(aspect));
  } catch (const std::exception& error) {
    log::named<"wall">()->debug("wall radar failed: {}", error.what());
    return Json{{"available", false}, {"why", UNREACHABLE}};
  }
}

void register_radar_routes(routes::Table& table, Context& context) {
  table.get(
      "/api/wall/radar", [&context](handler::Handler& h) { h.send_json(200, wall_radar(context, aspect_of(h))); },
      routes::Access::wall);
  table.get("/radar.png", picture(context, radar_png), routes::Access::wall);
  table.get("/radar-base.png", picture(context, radar_base_png), routes::Access::wall);
  table.get("/radar-tile.png", picture(context, radar_tile_png), routes::Access::wall);
}

}  // namespace corvale::wall_routes
