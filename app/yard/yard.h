// The server's view of the yard: the map page and data through the page cache, the panel caches,
// the yard bounds, the cache levels and the yard-map refreshes, built once per server. Safe from
// any thread; the store, pipeline, renderer and services must outlive this object, which stops and
// joins its background threads when it goes. Builds throw NoDataYet like the pipeline.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/base/clock.h"
#include "app/base/json.h"
#include "app/mapping/mapping_page.h"
#include "app/mapping/mapping_pipeline.h"
#include "app/yard/page_cache.h"
#include "app/yard/panel_cache.h"
#include "app/yard/pending_services.h"
#include "app/yard/yard_bounds.h"
#include "app/yard/yard_caches.h"
#include "app/yard/yard_map.h"

namespace corvale::yard {

// A position younger than this is shown as live.
inline constexpr double POSITION_FRESH_S = 20.0;

// What the map page is built with, asked at each build, so a page rebuilt in the background
// shows the current share addresses, robots and notes.
struct PageContext {
  // The serve options scoped to a core and a window (ranged views only).
  std::function<mapping::View(const std::string& core, const std::optional<mapping::Window>& window)> view_for;
  std::function<bool()> control_enabled;
  std::function<std::vector<std::string>()> share_urls;
  std::function<std::vector<std::string>()> known_robots;
  std::function<std::string(const std::string& serial)> robot_name;
  std::function<std::string()> update_note;
  std::function<std::string()> offer_note;
  std::function<bool()> intro_acknowledged;
};

struct YardParts {
  storage::RecordStore& store;
  mapping::Pipeline& pipeline;
  const mapping::PageRenderer& renderer;
  std::filesystem::path db;  // the recording the server opened
  mapping::DataDir data_dir;
  double min_interval = page_cache::DEFAULT_MIN_INTERVAL_S;
  PageContext context;
  yard_map::Sources robot;
  yard_map::Hooks hooks;  // map_changed is this object's own; the rest from the server
  pending::FaultCodeMemo& codes;
  pending::Aerial& aerial;
  Clock& clock;
};

class Yard {
 public:
  explicit Yard(YardParts parts);
  Yard(const Yard&) = delete;
  Yard& operator=(const Yard&) = delete;

  // The map page bytes of a core; a window is a ranged view, built fresh.
  std::string current_html(const std::string& core, const std::optional<mapping::Window>& window);
  // (map data version, map data body) of a core.
  page_cache::Versioned current_data_versioned(const std::string& core, const std::optional<mapping::Window>& window);
  // {"available": false} or the newest fix of the core in the local frame.
  Json position(const std::string& core);

  void forget_pages() { levels_.forget_pages(); }
  void map_changed() { levels_.map_changed(); }
  void invalidate() { levels_.invalidate(); }

  page_cache::PageCache& pages() { return pages_; }
  panel_cache::PanelCaches& panels() { return panels_; }
  yard_bounds::YardFraming& framing() { return framing_; }
  yard_caches::Levels& levels() { return levels_; }
  yard_map::YardMaps& maps() { return maps_; }

 private:
  std::string build_page(const std::string& core, const std::optional<mapping::Window>& window);
  std::string build_data(const mapping::View& view, const std::string& version);

  storage::RecordStore& store_;
  mapping::Pipeline& pipeline_;
  const mapping::PageRenderer& renderer_;
  const std::filesystem::path db_;
  PageContext context_;
  Clock& clock_;
  yard_bounds::YardFraming framing_;
  panel_cache::PanelCaches panels_;
  page_cache::PageCache pages_;
  yard_caches::Levels levels_;
  yard_map::YardMaps maps_;  // last: its threads end before the caches they clear go
};

}  // namespace corvale::yard
