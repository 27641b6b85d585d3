/*
 * Keeps one slot per core, guarded by a single mutex. A stale page is returned as it stands while
 * a thread builds the next one outside the lock; stale data is rebuilt under it. Dropping pages
 * advances a generation number, which tells a late rebuild to discard its result.
 */
#include "app/yard/page_cache.h"

#include "app/base/log.h"

namespace corvale::page_cache {

PageCache::PageCache(double min_interval, Clock& clock) : min_interval_(min_interval), clock_(clock) {}

PageCache::Slot& PageCache::slot_locked(const std::string& core) { return slots_[core]; }

std::string PageCache::current_html(const std::string& core, bool ranged, const Build& build) {
  if (ranged) return build();
  std::lock_guard lock(lock_);
  Slot& slot = slot_locked(core);
  if (!slot.html) {
    // Runs with the mutex held, so the builder must not call back into this cache. If it throws,
    // the slot stays empty and the next request tries again.
    slot.html = build();
    slot.at = clock_.monotonic();
    return *slot.html;
  }
  if (clock_.monotonic() - slot.at > min_interval_ && !slot.building) {
    slot.building = true;
    std::uint64_t generation = page_generation_;
    rebuilds_.start("page-rebuild",
                    [this, core, generation, build](std::stop_token) { rebuild(core, generation, build); });
  }
  return *slot.html;
}

void PageCache::rebuild(const std::string& core, std::uint64_t generation, const Build& build) {
  std::optional<std::string> page;
  try {
    page = build();
  } catch (const std::exception& error) {
    log::named<"pages">()->debug("background page rebuild failed: {}", error.what());
  }
  std::lock_guard lock(lock_);
  if (generation != page_generation_) return;  // dropped meanwhile: the slot starts afresh
  Slot& slot = slot_locked(core);
  // After a failed build the old page and its time stay, so the next request starts another
  // attempt.
  if (page) {
    slot.html = std::move(page);
    slot.at = clock_.monotonic();
  }
  slot.building = false;
}

Versioned PageCache::current_data_versioned(const std::string& core, bool ranged,
                                            const std::function<std::string()>& version, const DataBuild& build) {
  std::string now_version = version();
  if (ranged) return Versioned{now_version, build(now_version)};
  std::lock_guard lock(lock_);
  Slot& slot = slot_locked(core);
  if (!slot.data || clock_.monotonic() - slot.data_at > min_interval_) {
    slot.data = build(now_version);
    slot.data_at = clock_.monotonic();
    slot.version = now_version;
  }
  return Versioned{slot.version, *slot.data};
}

void PageCache::forget() {
  std::lock_guard lock(lock_);
  slots_.clear();
  ++page_generation_;
}

void PageCache::drop_pages() {
  std::lock_guard lock(lock_);
  for (auto& [core, slot] : slots_) {
    slot.html.reset();
    // A rebuild still running returns on the generation mismatch before it reaches its own reset,
    // so the flag must be cleared here.
    slot.building = false;
  }
  ++page_generation_;
}

}  // namespace corvale::page_cache
