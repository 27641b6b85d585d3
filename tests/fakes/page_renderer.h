// A PageRenderer for tests of the map builders and the map command: the page text names
// the inputs' cell count and subtitle, the data body carries a few of the inputs' figures,
// and the last request's values are kept for the test to read. Safe from any thread.
#pragma once

#include <mutex>
#include <optional>
#include <string>

#include "app/mapping/mapping_page.h"

namespace corvale::testing {

struct RenderedPage {
  std::string title;
  std::optional<std::string> data_version;
  std::string asleep_note;
  std::optional<std::string> window_label;
  bool live = false;
  bool simulated = false;
  std::size_t path_entries = 0;
};

class RecordingRenderer final : public mapping::PageRenderer {
 public:
  std::string render(const mapping::PageRequest& request) const override {
    std::lock_guard lock(mutex_);
    last_ = RenderedPage{request.title,
                         request.data_version,
                         request.asleep_note,
                         request.options.window ? std::optional(request.options.window->label) : std::nullopt,
                         request.options.live,
                         request.inputs.simulated,
                         request.inputs.path.size()};
    return "<title>" + request.title + "</title><p>" + request.inputs.subtitle + "</p><p>" +
           std::to_string(request.inputs.rtk_map.cells.size()) + " cells</p>";
  }

  Json data_payload(const mapping::MapInputs& inputs) const override {
    return {{"cells", inputs.rtk_map.cells.size()},
            {"totalSamples", inputs.rtk_map.total_samples},
            {"subtitle", inputs.subtitle},
            {"path", inputs.path.size()}};
  }

  std::optional<RenderedPage> last() const {
    std::lock_guard lock(mutex_);
    return last_;
  }

 private:
  mutable std::mutex mutex_;
  mutable std::optional<RenderedPage> last_;
};

}  // namespace corvale::testing
