/*
 * Answers the requests about aerial photos of the yard: the JSON record that places a photo, its
 * PNG bytes, the wall map's photo, the editor's version in robot coordinates, and the alignment,
 * cache removal and diagnostics. A photo request runs through scope_of for offsets, margin and
 * shape, fix_of for the bounds, ask_for to join them with the settings, and build_with_fallback to
 * fetch. The record and the PNG repeat the same steps separately, so they agree as long as query,
 * settings and bounds do. Nothing is kept here between calls, and align alone changes the
 * settings.
 */
#include "app/yard/aerial_view.h"

#include <array>
#include <cmath>
#include <fstream>
#include <iterator>

#include "app/base/ascii_text.h"
#include "app/base/log.h"
#include "app/base/num_text.h"

namespace corvale::aerial_view {
namespace {

// Letters, digits and "-._~" kept, every other byte as %XX.
std::string url_quote(std::string_view text) {
  static constexpr char HEX[] = "0123456789ABCDEF";
  std::string out;
  // The unsigned type keeps bytes from 0x80 up valid for isalnum and the shift within the table:
  // 0xC3 gives indexes 12 and 3, so "%C3".
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += HEX[c >> 4];
      out += HEX[c & 15];
    }
  }
  return out;
}

// The photo of a request before its source is chosen.
struct Scope {
  // Empty for the all-cores view, and also when the query names no core.
  std::string core;
  double offset_east = 0.0;
  double offset_north = 0.0;
  double margin = pending::MARGIN;
  double shape = 1.0;
};

Scope scope_of(const Services& services, const config::Settings& settings, const AerialQuery& query) {
  Scope scope;
  // The all-cores view ignores query.core. Its offset comes from the watched cores together, its
  // shape from the query's aspect and its margin from the wall zoom, while a single core uses its
  // own stored offset with the default margin and a square.
  if (query.all_cores) {
    std::tie(scope.offset_east, scope.offset_north) = yard_bounds::wall_offset(settings, services.watched);
    scope.shape = serving::radar_aspect(query.aspect);
    scope.margin = services.framing.aerial().wall_margin(settings.wall_map_zoom);
    return scope;
  }
  scope.core = query.core;
  std::tie(scope.offset_east, scope.offset_north) = settings.aerial_offset(query.core);
  return scope;
}

pending::PhotoAsk ask_for(const Services& services, const config::Settings& settings, const Scope& scope,
                          const pending::Bounds& bounds, std::string source) {
  pending::PhotoAsk ask;
  ask.source = std::move(source);
  ask.google_key = settings.google_maps_key;
  ask.bounds = bounds;
  ask.offset_east = scope.offset_east;
  ask.offset_north = scope.offset_north;
  ask.margin = scope.margin;
  ask.shape = scope.shape;
  ask.reference = services.framing.reference(scope.core);
  ask.key = scope.core;
  // drop_aerial_cache builds its asks here too, so it looks in the folder the photos were fetched
  // into.
  ask.folder = services.data_dir / "aerial";
  return ask;
}

// The default photo box of the bounds: the offset kept, default margin, square.
pending::PhotoAsk default_box(pending::PhotoAsk ask) {
  ask.margin = pending::MARGIN;
  ask.shape = 1.0;
  return ask;
}

struct Built {
  pending::Photo photo;
  // Names the source that answered: "usgs" after a fallback, whatever was requested. The image URL
  // and the caption are made from it.
  pending::PhotoAsk ask;
  bool fell_back = false;
};

// The photo for the source, falling back from a failing "google" to "usgs".
Built build_with_fallback(const Services& services, const config::Settings& settings, const Scope& scope,
                          const pending::Bounds& bounds, const std::string& source) {
  pending::PhotoAsk ask = ask_for(services, settings, scope, bounds, source);
  try {
    return Built{services.framing.aerial().photo(ask), ask, false};
  } catch (const std::exception& error) {
    // Only "google" has a second choice. Failures of other sources, and of the "usgs" attempt
    // below, go up to the callers, which each catch them in their own way.
    if (source != "google") throw;
    log::named<"aerial">()->info("google imagery failed ({}); using usgs", error.what());
  }
  ask.source = "usgs";
  return Built{services.framing.aerial().photo(ask), ask, true};
}

std::optional<pending::Bounds> fix_of(const Services& services, const std::string& core) {
  return services.framing.yard_bounds(core);
}

std::string image_url(const Built& built, const Scope& scope, const AerialQuery& query) {
  std::string url = "/aerial.png?source=" + built.ask.source;
  if (query.all_cores) {
    url += "&scope=all&a=" + num_text::fixed(scope.shape, 4);
  } else if (!scope.core.empty()) {
    url += "&robot=" + url_quote(scope.core);
  }
  // The offsets are part of the URL so that a new alignment gives a new address and a browser does
  // not show the image it cached for the old one. Offsets 1.5 and -2 for core "A1" give
  // "/aerial.png?source=usgs&robot=A1&n=1.50_-2.00".
  return url + "&n=" + num_text::fixed(scope.offset_east, 2) + "_" + num_text::fixed(scope.offset_north, 2);
}

std::string scope_words(const AerialQuery& query) {
  if (query.all_cores) return "all cores";
  return query.core.empty() ? "the only core" : query.core;
}

// A body value as a number: absent, null and "" are 0; a text must read as one.
std::optional<double> number_in(const Json& body, std::string_view key) {
  const Json& value = member_or_null(body, key);
  if (value.is_null()) return 0.0;
  if (value.is_number()) {
    double number = value.get<double>();
    return std::isfinite(number) ? std::optional(number) : std::nullopt;
  }
  // Booleans, arrays and objects end here as absent, which align refuses. A text of blanks alone
  // still counts as empty, so "  " is 0 and " 1.5 " is 1.5.
  if (!value.is_string()) return std::nullopt;
  const std::string_view text = ascii_text::trim(value.get_ref<const std::string&>());
  if (text.empty()) return 0.0;
  return num_text::parse_real(text);
}

bool configured_serial(const config::Settings& settings, const std::string& serial) {
  for (const config::Robot& robot : settings.robots) {
    if (robot.serial == serial) return true;
  }
  return false;
}

Answer refusal(int status, std::string text) { return Answer{status, {{"ok", false}, {"error", std::move(text)}}}; }

}  // namespace

// The request's source wins over the setting, and "usgs" stands in when both are blank. "google"
// without a key becomes "usgs" before any fetch, so that case is no fallback and the record
// carries no note. Other names pass through unchanged.
std::string effective_source(const std::optional<std::string>& asked, const config::Settings& settings) {
  std::string source = asked && !asked->empty() ? *asked : settings.aerial_source;
  if (source.empty()) source = "usgs";
  if (source == "google" && settings.google_maps_key.empty()) source = "usgs";
  return source;
}

Json aerial_record(const Services& services, const config::Settings& settings, const AerialQuery& query) {
  std::string source = effective_source(query.source, settings);
  Scope scope = scope_of(services, settings, query);
  std::optional<pending::Bounds> bounds = fix_of(services, scope.core);
  // A yard without bounds is told apart from a failed photo by its reason, "no-fix" against
  // "error".
  if (!bounds) return {{"available", false}, {"reason", "no-fix"}};
  try {
    Built built = build_with_fallback(services, settings, scope, *bounds, source);
    pending::Aerial& aerial = services.framing.aerial();
    // The vintage and the debug details are asked for the default box, so they do not vary with
    // the wall's zoom or aspect.
    pending::PhotoAsk box = default_box(built.ask);
    std::optional<Json> vintage = aerial.vintage(box);
    Json record = Json::object();
    // An edge missing from the placement is written as null, which in_robot_frame later turns into
    // "not available".
    for (const char* edge : {"east0", "east1", "north0", "north1"})
      record[edge] = member_or_null(built.photo.placement, edge);
    record["available"] = true;
    record["source"] = built.ask.source;
    record["imageUrl"] = image_url(built, scope, query);
    record["caption"] = aerial.caption(built.ask.source, vintage);
    record["offsetEast"] = scope.offset_east;
    record["offsetNorth"] = scope.offset_north;
    // align stores an offset for one core, whereas the all-cores offset is derived from several,
    // so there is no single value to correct.
    record["canAlign"] = !query.all_cores;
    if (built.fell_back) record["note"] = GOOGLE_FALLBACK_NOTE;
    if (settings.aerial_debug) {
      Json debug = aerial.debug_info(box, vintage);
      // The source as asked for, before effective_source or a fallback changed it, so it can be
      // compared with the record's "source".
      debug["requested"] = query.source && !query.source->empty() ? *query.source : settings.aerial_source;
      debug["offsetEast"] = scope.offset_east;
      debug["offsetNorth"] = scope.offset_north;
      debug["scope"] = scope_words(query);
      record["debug"] = std::move(debug);
    }
    return record;
  } catch (const std::exception& error) {
    return {
        {"available", false}, {"reason", "error"}, {"error", std::string(error.what()).substr(0, ERROR_TEXT_LIMIT)}};
  }
}

// Absent only when the yard has no bounds. When the photo fails, the wall still gets a box to draw
// in, with an empty source and a false last member to tell that there is no picture.
std::optional<WallPhoto> wall_photo(const Services& services, const config::Settings& settings,
                                    const std::string& aspect) {
  const AerialQuery query{.all_cores = true, .aspect = aspect};
  const Scope scope = scope_of(services, settings, query);
  std::optional<pending::Bounds> bounds = fix_of(services, scope.core);
  if (!bounds) return std::nullopt;
  const std::string source = effective_source(std::nullopt, settings);
  try {
    const Built built = build_with_fallback(services, settings, scope, *bounds, source);
    // The wall is given the box without the yard's offsets. AerialService's geo_box already
    // ignores them, so clearing them matters only for another pending::Aerial.
    pending::PhotoAsk unshifted = built.ask;
    unshifted.offset_east = 0.0;
    unshifted.offset_north = 0.0;
    return WallPhoto{built.ask.source, scope.shape, services.framing.aerial().geo_box(unshifted)};
  } catch (const std::exception& error) {
    log::named<"aerial">()->debug("no photo for the wall map: {}", error.what());
  }
  // The box the free imagery would have covered, which is the yard's own box.
  pending::PhotoAsk box = ask_for(services, settings, scope, *bounds, "usgs");
  box.offset_east = 0.0;
  box.offset_north = 0.0;
  return WallPhoto{"", scope.shape, services.framing.aerial().geo_box(box), false};
}

Json in_robot_frame(const Json& record, const std::optional<analysis::FrameFit>& fit) {
  // Only an error text survives from an unavailable record; the "reason", such as "no-fix", is not
  // passed on.
  if (member_or_null(record, "available") != true) {
    const Json& error = member_or_null(record, "error");
    if (error.is_string()) return {{"available", false}, {"error", error}};
    return {{"available", false}};
  }
  if (!fit) return {{"available", false}};
  std::array<double, 4> edges{};
  const char* names[] = {"east0", "east1", "north0", "north1"};
  for (std::size_t i = 0; i < edges.size(); ++i) {
    const Json& edge = member_or_null(record, names[i]);
    if (!edge.is_number()) return {{"available", false}};
    edges[i] = edge.get<double>();
  }
  // Robot x grows towards west, so the photo's east edge is its least x.
  const analysis::RobotPoint south_east = fit->to_robot(edges[1], edges[2]);
  // Two opposite corners make the box. With east0 -10, east1 20, north0 -5 and north1 15, x0 and
  // y0 come from the point (20, -5), and x1 and y1 from (-10, 15).
  const analysis::RobotPoint north_west = fit->to_robot(edges[0], edges[3]);
  return {{"available", true},
          {"imageUrl", member_or_null(record, "imageUrl")},
          {"box", {{"x0", south_east.x}, {"x1", north_west.x}, {"y0", south_east.y}, {"y1", north_west.y}}}};
}

Json editor_aerial(const Services& services, const config::Settings& settings, const std::string& core) {
  const std::optional<analysis::FrameFit> fit = services.framing.robot_fit(core);
  // Checked before the record is built, so no photo is fetched that could not be placed in robot
  // coordinates.
  if (!fit) return {{"available", false}};
  AerialQuery query;
  query.core = core;
  return in_robot_frame(aerial_record(services, settings, query), fit);
}

std::optional<std::string> aerial_png(const Services& services, const config::Settings& settings,
                                      const AerialQuery& query) {
  Scope scope = scope_of(services, settings, query);
  std::optional<pending::Bounds> bounds = fix_of(services, scope.core);
  if (!bounds) return std::nullopt;
  try {
    // Fetches by the present settings and bounds, not by anything remembered from the record. A
    // URL made after a fallback names "usgs" and so goes there directly.
    Built built = build_with_fallback(services, settings, scope, *bounds, effective_source(query.source, settings));
    std::ifstream file(built.photo.file, std::ios::binary);
    if (!file) return std::nullopt;
    return std::string(std::istreambuf_iterator<char>(file), {});
  } catch (const std::exception& error) {
    log::named<"aerial">()->debug("no aerial photo: {}", error.what());
    return std::nullopt;
  }
}

// Stores a photo offset for one core. Every check comes before the save, so a refused request
// leaves the settings untouched.
Answer align(config::LiveSettings& settings, const Json& body, const std::string& scoped_core) {
  std::string target = scoped_core;
  const Json& robot = member_or_null(body, "robot");
  // A serial in the body takes precedence over scoped_core but must belong to a configured robot.
  // A "robot" that is blank or not a text is ignored, and scoped_core stands.
  if (robot.is_string() && !ascii_text::trim(robot.get_ref<const std::string&>()).empty()) {
    target = ascii_text::trim(robot.get_ref<const std::string&>());
    bool known = settings.read([&](const config::Settings& s) { return configured_serial(s, target); });
    if (!known) return refusal(400, "no configured robot has that serial");
  }
  // A missing side means 0, not "leave as it is": a body with only "east" 2 stores (2, 0), and an
  // empty body resets the offset.
  std::optional<double> east = number_in(body, "east");
  std::optional<double> north = number_in(body, "north");
  if (!east || !north) return refusal(400, "east and north must be numbers");
  // Each axis is measured alone and the limit itself passes: at the 100 m the message names, 100
  // east with 100 north is accepted and 100.1 east is refused.
  if (std::max(std::abs(*east), std::abs(*north)) > ALIGN_LIMIT_M) {
    return refusal(400, "an offset over 100 m is not a correction; check the units");
  }
  try {
    settings.change_and_save([&](config::Settings& s) { s.set_aerial_offset(target, *east, *north); });
  } catch (const std::exception& error) {
    // The cause goes to the log; the client gets only the general text.
    log::named<"aerial">()->warn("could not save the aerial alignment: {}", error.what());
    return refusal(500, "could not be saved");
  }
  return Answer{200, {{"ok", true}, {"east", *east}, {"north", *north}}};
}

int drop_aerial_cache(const Services& services, const config::Settings& settings, const std::string& core) {
  // Dropped before the bounds are looked up, so it happens even when there is no fix and no file
  // can be found.
  services.framing.cache().drop(core);
  std::optional<pending::Bounds> bounds = fix_of(services, core);
  if (!bounds) return 0;
  Scope scope;
  scope.core = core;
  std::tie(scope.offset_east, scope.offset_north) = settings.aerial_offset(core);
  int deleted = 0;
  // Files are found by rebuilding their box from the present bounds and offset, with default
  // margin and square shape; images of other boxes, such as the wall's, are not looked for. Each
  // source has its own try, so a failure on one does not keep the other's file. The result is 0 to
  // 2.
  for (const char* source : {"usgs", "google"}) {
    try {
      deleted +=
          services.framing.aerial().drop_cached_photo(ask_for(services, settings, scope, *bounds, source)) ? 1 : 0;
    } catch (const std::exception& error) {
      log::named<"aerial">()->debug("could not drop the cached aerial ({})", error.what());
    }
  }
  return deleted;
}

Json aerial_diagnostics(const Services& services, const config::Settings& settings) {
  Json records = Json::array();
  pending::Aerial& aerial = services.framing.aerial();
  for (const std::string& core : services.watched) {
    // The try sits inside the loop so that one failing core costs only its own record. A core
    // without bounds is left out of the list.
    try {
      std::optional<pending::Bounds> bounds = fix_of(services, core);
      if (!bounds) continue;
      // The same scope that scope_of gives a single core: its stored offset, default margin and a
      // square.
      Scope scope;
      scope.core = core;
      std::tie(scope.offset_east, scope.offset_north) = settings.aerial_offset(core);
      pending::PhotoAsk usgs = ask_for(services, settings, scope, *bounds, "usgs");
      pending::PhotoAsk google = ask_for(services, settings, scope, *bounds, "google");
      // Looked up once, for "usgs", and handed to the debug details of both sources.
      std::optional<Json> vintage = aerial.vintage(usgs);
      records.push_back({{"core", core},
                         {"requested", settings.aerial_source.empty() ? "usgs" : settings.aerial_source},
                         {"hasGoogleKey", !settings.google_maps_key.empty()},
                         {"debugOn", settings.aerial_debug},
                         {"offsetEast", scope.offset_east},
                         {"offsetNorth", scope.offset_north},
                         {"vintage", vintage ? *vintage : Json(nullptr)},
                         {"usgs", aerial.debug_info(usgs, vintage)},
                         {"google", aerial.debug_info(google, vintage)}});
    } catch (const std::exception& error) {
      log::named<"aerial">()->debug("no aerial diagnostics for {}: {}", core.empty() ? "this robot" : core,
                                    error.what());
    }
  }
  return records;
}

}  // namespace corvale::aerial_view
