/*
 * Turns the yard's plain Bounds and PhotoAsk values into the boxes of the aerial geometry and
 * imagery code, hands the work over, and turns the answers back. The photo, its vintage, its
 * diagnostics and the removal of its cached file all take their box from photo_box, so one ask
 * leads each of them to the same image. geo_box is the exception: it leaves the ask's offsets out.
 * Held frames live in frames_ under keys that start with LOCAL_KEY.
 */
#include "app/yard/aerial_service.h"

#include "app/base/errors.h"

namespace corvale::aerial_service {
namespace {

// Here a, b, c, d are south, north, west, east, the order bounds_of writes, so the two must change
// together. A Box has no room for the dropped count; a caller that needs it carries it across, as
// widen does.
aerial::Box box_of(const pending::Bounds& bounds) { return {bounds.a, bounds.b, bounds.c, bounds.d}; }

pending::Bounds bounds_of(const aerial::Box& box, std::optional<std::int64_t> dropped = std::nullopt) {
  return {box.south, box.north, box.west, box.east, dropped};
}

// The box a photo of the ask is fetched for.
aerial::Box photo_box(const pending::PhotoAsk& ask) {
  return aerial::yard_box(box_of(ask.bounds), ask.offset_east, ask.offset_north, ask.margin, ask.shape);
}

}  // namespace

aerial::Hosts hosts_from(const config::Settings& settings) {
  aerial::Hosts hosts{settings.aerial_usgs_url, settings.aerial_google_url};
  if (hosts.usgs.empty()) hosts.usgs = config::USGS_IMAGERY_URL;
  if (hosts.google.empty()) hosts.google = config::GOOGLE_MAPS_URL;
  while (hosts.usgs.ends_with('/')) hosts.usgs.pop_back();
  while (hosts.google.ends_with('/')) hosts.google.pop_back();
  return hosts;
}

bool on_this_machine(const aerial::Hosts& hosts) {
  auto loopback = [](const std::string& url) {
    for (std::string_view prefix : {"http://127.0.0.1:", "https://127.0.0.1:", "http://localhost:",
                                    "https://localhost:", "http://[::1]:", "https://[::1]:"}) {
      if (url.starts_with(prefix)) return true;
    }
    return false;
  };
  return loopback(hosts.usgs) && loopback(hosts.google);
}

// clock_ is declared before imagery_, so parts.clock is read before parts is moved from.
AerialService::AerialService(aerial::ImageryParts parts) : clock_(parts.clock), imagery_(std::move(parts)) {}

std::optional<pending::Bounds> AerialService::yard_frame(storage::RecordStore& store, const std::string& key,
                                                         const storage::Serial& serial,
                                                         const std::filesystem::path& persist) {
  const storage::QueryFn query = storage::query_fn(store);
  std::optional<aerial::Frame> frame =
      frames_.yard_frame(query, {std::string(LOCAL_KEY), key}, storage::reads::frame_selection(serial),
                         persist.empty() ? std::nullopt : std::optional(persist), clock_.wall());
  if (!frame) return std::nullopt;
  return bounds_of(frame->box, frame->dropped);
}

std::pair<std::optional<pending::Bounds>, std::int64_t> AerialService::map_bounds(const std::vector<plan::Zone>& zones,
                                                                                  const analysis::LatLon& reference,
                                                                                  const pending::Bounds& driven) {
  std::vector<aerial::ZonePoints> points;
  for (const plan::Zone& zone : zones) points.push_back(zone.points);
  auto [box, dropped] = aerial::map_bounds(points, reference, box_of(driven));
  // The dropped count is reported even when no box came out.
  if (!box) return {std::nullopt, dropped};
  return {bounds_of(*box), dropped};
}

pending::Bounds AerialService::widen(const pending::Bounds& frame, const pending::Bounds& box) {
  return bounds_of(aerial::widen(box_of(frame), box_of(box)), frame.dropped);
}

void AerialService::forget_frames(const std::vector<std::string>& prefixes) {
  for (const std::string& prefix : prefixes) frames_.forget_frames(prefix);
}

pending::Photo AerialService::photo(const pending::PhotoAsk& ask) {
  const aerial::Box box = photo_box(ask);
  // A failed fetch must leave as an exception: the fallback to another source in aerial_view waits
  // for one.
  std::filesystem::path file = imagery_.fetch(ask.source, box, ask.folder, ask.google_key);
  // The photo moves by the offset, never the shared reference point.
  const analysis::LatLon reference = ask.reference.value_or(analysis::LatLon{ask.bounds.a, ask.bounds.c});
  // Placed by the box the source's image covers, not by the box asked for. Without a reference the
  // south-west corner of the bounds, a and c, serves as origin.
  aerial::Placement at =
      aerial::placement(reference, aerial::covered_box(ask.source, box), ask.offset_east, ask.offset_north);
  return {{{"east0", at.east0}, {"east1", at.east1}, {"north0", at.north0}, {"north1", at.north1}}, std::move(file)};
}

pending::Bounds AerialService::geo_box(const pending::PhotoAsk& ask) {
  return bounds_of(
      aerial::covered_box(ask.source, aerial::yard_box(box_of(ask.bounds), 0.0, 0.0, ask.margin, ask.shape)));
}

std::optional<Json> AerialService::vintage(const pending::PhotoAsk& ask) {
  return imagery_.vintage(ask.source, photo_box(ask), ask.folder);
}

std::string AerialService::caption(std::string_view source, const std::optional<Json>& vintage) {
  return aerial::caption(source, vintage);
}

Json AerialService::debug_info(const pending::PhotoAsk& ask, const std::optional<Json>& vintage) {
  return imagery_.debug_info(ask.source, photo_box(ask), ask.folder, ask.google_key, vintage);
}

bool AerialService::drop_cached_photo(const pending::PhotoAsk& ask) {
  std::error_code error;
  // With the error code given, a file that is missing and one that cannot be removed both answer
  // false instead of throwing.
  return std::filesystem::remove(aerial::image_file(ask.folder, ask.source, photo_box(ask)), error);
}

double AerialService::wall_margin(std::string_view zoom) { return aerial::wall_margin(zoom); }

}  // namespace corvale::aerial_service
