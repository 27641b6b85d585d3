// The server's page cache: per core (a serial, "" for none) the map page and the map data body, so
// the whole-record views are read from the recording at most once per freshness interval; ranged
// views are never cached. Safe from any thread; a build's failure reaches the caller of an inline
// build and is logged at debug level for a background one. What the builders use must outlive the
// cache (its destructor stops and joins the rebuild threads).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "app/base/clock.h"
#include "app/base/one_shots.h"

namespace corvale::page_cache {

inline constexpr double DEFAULT_MIN_INTERVAL_S = 10.0;

using Build = std::function<std::string()>;
// Builds the map data at the version just worked out for it, so the build need not work it out again.
using DataBuild = std::function<std::string(const std::string& version)>;

struct Versioned {
  std::string version;
  std::string body;
};

class PageCache {
 public:
  // `min_interval` is the freshness interval in seconds (the serve option --min-interval).
  PageCache(double min_interval, Clock& clock);
  PageCache(const PageCache&) = delete;
  PageCache& operator=(const PageCache&) = delete;

  // The map page of `core`: built now for a ranged view; otherwise the cached page, built
  // inline the first time and rebuilt in the background once older than the interval: a stale
  // page is answered at once while one "page-rebuild" thread per core builds the next. Inline
  // builds run under the cache lock, so concurrent requests wait for them instead of repeating.
  std::string current_html(const std::string& core, bool ranged, const Build& build);
  // (version, data) of `core`: the version is worked out first, once, and handed to the
  // build; a ranged view is built now; otherwise data older than the interval is rebuilt
  // inline, under the cache lock, and stored with that version. A cached body always comes
  // with the version it was built at.
  Versioned current_data_versioned(const std::string& core, bool ranged, const std::function<std::string()>& version,
                                   const DataBuild& build);

  // Every slot back to absent (pages and data).
  void forget();
  // Drops the page of every slot and keeps the data (the agreement and the introduction
  // change the page, not the map).
  void drop_pages();

  // Background rebuilds still running (for tests and the shutdown log).
  std::size_t rebuilds_running() const { return rebuilds_.running(); }
  double min_interval() const { return min_interval_; }

 private:
  struct Slot {
    std::optional<std::string> html;
    double at = 0.0;
    bool building = false;
    std::optional<std::string> data;
    double data_at = 0.0;
    std::string version;
  };

  Slot& slot_locked(const std::string& core);
  void rebuild(const std::string& core, std::uint64_t generation, const Build& build);

  const double min_interval_;
  Clock& clock_;
  mutable std::mutex lock_;  // the page cache lock: the table and every field of every slot
  std::map<std::string, Slot> slots_;
  // Bumped whenever pages are dropped, so a rebuild that started before never stores a
  // page made from what the drop meant to forget.
  std::uint64_t page_generation_ = 0;
  OneShots rebuilds_;  // last: joined before the table goes
};

}  // namespace corvale::page_cache
