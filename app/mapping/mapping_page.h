// The three things a view's map inputs become: the whole map page (one self-contained document),
// the data route's body, and the list of recurring trouble spots. A PageRenderer makes the text,
// so these builders decide only what goes in. Builders throw NoDataYet and MissingRecording like
// the pipeline; a map data version or an asleep note that cannot be had is left out, never fails.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "analysis/grid_types.h"
#include "app/base/json.h"
#include "app/insight/trouble.h"
#include "app/mapping/mapping_pipeline.h"
#include "app/mapping/mapping_view.h"

namespace corvale::mapping {

// Trouble spots look at this many of the newest positioned rows.
inline constexpr std::int64_t TROUBLE_ROWS = 200000;

// A date window as the server and the map command pass it: its ends, its label and the
// query values it came from (range, from, to, fromtime, totime; empty for the command).
struct Window {
  std::optional<double> since;
  std::optional<double> until;
  std::string label;
  std::map<std::string, std::optional<std::string>> query;
};

// The page's own options, beside the view.
struct PageOptions {
  double refresh_seconds = 0.0;
  bool live = false;
  bool control = false;
  std::optional<std::vector<std::string>> lan_urls;
  std::optional<std::vector<std::string>> robots;  // serials with recorded positions
  std::optional<std::string> active_robot;
  std::optional<std::map<std::string, std::string>> robot_labels;
  std::optional<Window> window;  // absent for the all-time view
  bool intro_done = true;
  std::string updated_to;
  std::string update_available;
  std::string page;
};

// Everything the page is rendered from.
struct PageRequest {
  const MapInputs& inputs;
  const PageOptions& options;
  std::string title;
  std::optional<std::string> data_version;  // absent without a store
  std::string asleep_note;                  // empty without a store or lost time
};

// Makes the page text and the data route's body. Implementations are stateless or
// synchronise themselves: any request thread may call them.
class PageRenderer {
 public:
  virtual ~PageRenderer() = default;
  virtual std::string render(const PageRequest& request) const = 0;
  virtual Json data_payload(const MapInputs& inputs) const = 0;
};

// What the map command reports of a built page.
struct BuildSummary {
  std::size_t cells = 0;
  std::int64_t samples = 0;
  std::int64_t skipped = 0;
  std::optional<analysis::Cell> worst;  // the most degraded cell, absent when none is degraded
  std::optional<plan::PlanSnapshot> plan;
  std::optional<analysis::FrameFit> fit;
};

// The page (for "/" and the map command's file) and its summary. Without a store the inputs
// come from a short-lived store and the page carries no asleep note and no data version.
std::pair<std::string, BuildSummary> build_map_html(Pipeline& pipeline, const PageRenderer& renderer, const View& view,
                                                    const PageOptions& options = {},
                                                    storage::RecordStore* store = nullptr);

// The data route's body.
Json build_map_data(Pipeline& pipeline, const PageRenderer& renderer, const View& view,
                    storage::RecordStore* store = nullptr);
// The same body as spaced JSON text (json_text::spaced of build_map_data), the driven path
// written straight into the text rather than through a JSON node per point.
std::string build_map_data_text(Pipeline& pipeline, const PageRenderer& renderer, const View& view,
                                storage::RecordStore* store = nullptr);
// A path as JSON text: [[east, north], ..., null, ...] spaced, [[east,north],...,null] not,
// each rounded to 2 decimals.
void append_path_text(std::string& text, std::span<const std::optional<simplify::Point>> path, bool spaced = true);
// Puts `path` (as append_path_text writes it) in place of the first empty "path" list of JSON
// text made without it, so a season's path is never a JSON node per point; false, the text
// unchanged, when it holds no such list. Nothing before the key may hold a text of the writer's.
bool splice_path_text(std::string& text, std::span<const std::optional<simplify::Point>> path, bool spaced);

// The trouble spots of the view's robot over its whole record (the window is not applied),
// best first; empty without positioned samples.
// Area id -> name of a yard map document (areas without an integer id or a name left out).
std::map<std::int64_t, std::string> area_names(const Json& map);

std::vector<trouble::Spot> trouble_spots(Pipeline& pipeline, const View& view, storage::RecordStore& store);

}  // namespace corvale::mapping
