// The three levels at which the server drops what it derived from the recording. Each event calls
// the smallest level that covers it, because rebuilding the grids of a long recording takes many
// seconds. Each cache is cleared under its own lock, one at a time, in a fixed order; nothing here
// holds two locks at once. Safe from any thread; the caches must outlive this object. Never throws.
#pragma once

#include <array>
#include <string_view>

#include "app/mapping/mapping_pipeline.h"
#include "app/settings/config.h"
#include "app/yard/page_cache.h"
#include "app/yard/panel_cache.h"
#include "app/yard/pending_services.h"
#include "app/yard/yard_bounds.h"

namespace corvale::yard_caches {

// Settings the recording-derived caches depend on: the grid, the trouble sentences' units,
// the robots, retention and what the recorders keep. A save that changes none of them only
// drops pages.
inline constexpr std::array<std::string_view, 10> RECORDING_FIELDS = {
    "cell_size",        "units",    "robots",    "recording_retention_days", "raw_retention_days",
    "retention_policy", "keep_raw", "snapshots", "idle_interval_s",          "data_saver"};

// Whether a settings save from `before` to `after` changes any of RECORDING_FIELDS.
bool touches_recording(const config::Settings& before, const config::Settings& after);

struct Caches {
  page_cache::PageCache& pages;
  mapping::Pipeline& pipeline;
  yard_bounds::BoundsCache& bounds;
  panel_cache::PanelCaches& panels;
  pending::FaultCodeMemo& codes;
  pending::Aerial& aerial;
};

class Levels {
 public:
  explicit Levels(Caches caches) : caches_(caches) {}

  // Level 1, pages only (a banner seen, a setting the page shows): the page cache.
  void forget_pages();
  // Level 2, the yard map changed but the recording did not, so the coverage grids and origins,
  // which depend on positions alone, stay: pages, map inputs, yard bounds, readiness and
  // trouble panels.
  void map_changed();
  // Level 3, rows were purged, reprocessed or corrected: level 2 plus the coverage grids in
  // memory and on disk, the fault-code memo, the "local" aerial frames, the origins and the
  // battery panel. The fault panel and the battery panel's disk copies expire by their own age.
  void invalidate();
  // After a settings save: invalidate() when the save touched the recording-derived caches,
  // else forget_pages(). Both leave the same pages behind.
  void settings_saved(const config::Settings& before, const config::Settings& after);

 private:
  Caches caches_;
};

}  // namespace corvale::yard_caches
