/*
 * Answers the map routes with the page, the map data and the robot's position, and wires the
 * yard's caches together. Page and data requests hand builders to the page cache, which decides
 * whether to run them; a window with neither end set shares the cached entry. The position
 * bypasses that cache and reads the latest fix from the store on every call.
 */
#include "app/yard/yard.h"

#include "analysis/local_frame.h"
#include "app/base/json_text.h"
#include "app/store/storage_serials.h"

namespace corvale::yard {
namespace {

yard_map::Hooks with_levels(yard_map::Hooks hooks, std::function<void()> map_changed) {
  // Overwrites whatever map_changed hook the caller supplied; the other hooks pass through
  // untouched.
  hooks.map_changed = std::move(map_changed);
  return hooks;
}

bool ranged(const std::optional<mapping::Window>& window) { return window && (window->since || window->until); }

}  // namespace

// Members are initialised in declaration order, so framing_ must be declared before levels_, which
// calls framing_.cache() here. The hook given to maps_ captures this object's address, so a Yard
// must stay where it was built.
Yard::Yard(YardParts parts)
    : store_(parts.store),
      pipeline_(parts.pipeline),
      renderer_(parts.renderer),
      db_(parts.db),
      context_(std::move(parts.context)),
      clock_(parts.clock),
      framing_({parts.store, parts.pipeline.origins(), parts.db, parts.aerial, parts.data_dir, parts.clock}),
      panels_(parts.data_dir, parts.db.string(), parts.clock),
      pages_(parts.min_interval, parts.clock),
      levels_({pages_, parts.pipeline, framing_.cache(), panels_, parts.codes, parts.aerial}),
      maps_(parts.store, std::move(parts.robot), with_levels(std::move(parts.hooks), [this] { map_changed(); }),
            parts.clock) {}

std::string Yard::current_html(const std::string& core, const std::optional<mapping::Window>& window) {
  bool is_ranged = ranged(window);
  // Captures by value because the page cache may copy the builder into a background thread that
  // runs after this call has returned.
  return pages_.current_html(
      core, is_ranged, [this, core, window, is_ranged] { return build_page(core, is_ranged ? window : std::nullopt); });
}

std::string Yard::build_page(const std::string& core, const std::optional<mapping::Window>& window) {
  mapping::PageOptions options;
  options.live = true;
  options.control = context_.control_enabled();
  options.lan_urls = context_.share_urls();
  std::vector<std::string> robots = context_.known_robots();
  std::map<std::string, std::string> labels;
  for (const std::string& serial : robots) labels[serial] = context_.robot_name(serial);
  // Moved only after the loop above has read the serials for their labels.
  options.robots = std::move(robots);
  options.active_robot = core;
  options.robot_labels = std::move(labels);
  options.updated_to = context_.update_note();
  options.update_available = context_.offer_note();
  options.window = window;
  options.intro_done = context_.intro_acknowledged();
  return mapping::build_map_html(pipeline_, renderer_, context_.view_for(core, window), options, &store_).first;
}

std::string Yard::build_data(const mapping::View& view) {
  return mapping::build_map_data_text(pipeline_, renderer_, view, &store_);
}

page_cache::Versioned Yard::current_data_versioned(const std::string& core,
                                                   const std::optional<mapping::Window>& window) {
  bool is_ranged = ranged(window);
  mapping::View view = context_.view_for(core, is_ranged ? window : std::nullopt);
  // Capturing the view by reference is enough here, as both callbacks run before the call returns.
  // Sharing one view makes the version and the body describe the same core and window.
  return pages_.current_data_versioned(
      core, is_ranged, [this, &view] { return pipeline_.map_data_version(view, store_); },
      [this, &view] { return build_data(view); });
}

Json Yard::position(const std::string& core) {
  const std::optional<storage::PositionFix> fix = store_.latest_position(core);
  std::optional<analysis::LatLon> ref = framing_.reference(core);
  // Without a reference point there is no origin to measure from, so even a good fix is reported
  // as unavailable.
  if (!fix || !ref || !fix->latitude || !fix->longitude) return {{"available", false}};
  analysis::EastNorth en = analysis::gps_to_local_en(ref->lat, ref->lon, *fix->latitude, *fix->longitude);
  // A fix without a time is still shown, but never as fresh.
  bool fresh = fix->ts && clock_.wall() - *fix->ts < POSITION_FRESH_S;
  return {{"available", true}, {"x", en.east}, {"y", en.north}, {"rtk", fix->rtk_status}, {"fresh", fresh}};
}

}  // namespace corvale::yard
