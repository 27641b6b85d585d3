/*
 * Adapts the map pipeline's PageRenderer interface to the viewer. The whole page and the data-only
 * payload both pass their MapInputs through data_args, so the two cannot differ in how they
 * describe the same map. The grid travels beside those arguments, not inside them.
 */
#include "app/html/map_renderer.h"

#include "app/html/viewer.h"

namespace corvale::mapping {
namespace {

// The plan is passed by address, null when absent, so what inputs.plan holds must outlive the use
// of the returned arguments.
viewer::DataArgs data_args(const MapInputs& inputs) {
  return {.path = inputs.path,
          .ref_lat = inputs.ref_lat,
          .ref_lon = inputs.ref_lon,
          .subtitle = inputs.subtitle,
          .plan = inputs.plan ? &*inputs.plan : nullptr,
          .zones = inputs.zones,
          .docks = inputs.charging,
          .span_minutes = inputs.span_minutes,
          .strong_lock = inputs.strong_lock};
}

class ViewerRenderer final : public PageRenderer {
 public:
  std::string render(const PageRequest& request) const override {
    const MapInputs& inputs = request.inputs;
    const PageOptions& options = request.options;
    // Optional lists and labels that are absent become empty ones here, so the viewer cannot tell
    // unset from empty.
    return viewer::render({.grid = inputs.rtk_map,
                           .data = data_args(inputs),
                           .title = request.title,
                           .simulated = inputs.simulated,
                           .live = options.live,
                           .control = options.control,
                           .fit = inputs.fit,
                           .lan_urls = options.lan_urls.value_or(std::vector<std::string>{}),
                           .robots = options.robots.value_or(std::vector<std::string>{}),
                           .active_robot = options.active_robot,
                           .robot_labels = options.robot_labels.value_or(std::map<std::string, std::string>{}),
                           .window = options.window,
                           .intro_done = options.intro_done,
                           .updated_to = options.updated_to,
                           .update_available = options.update_available,
                           .asleep_note = request.asleep_note,
                           .data_version = request.data_version});
  }

  Json data_payload(const MapInputs& inputs) const override {
    return viewer::data_payload(inputs.rtk_map, data_args(inputs));
  }
};

}  // namespace

const PageRenderer& default_renderer() {
  // Built on the first call; C++ makes the initialisation of a function-local static thread-safe,
  // so concurrent first callers get the same object.
  static const ViewerRenderer renderer;
  return renderer;
}

}  // namespace corvale::mapping
