/*
 * Each level is a plain list of caches to clear, and a settings save picks between the smallest
 * and the largest by comparing the recording fields before and after.
 */
#include "app/yard/yard_caches.h"

#include "app/base/log.h"

namespace corvale::yard_caches {

bool touches_recording(const config::Settings& before, const config::Settings& after) {
  Json old_record = before.to_dict();
  Json new_record = after.to_dict();
  for (std::string_view field : RECORDING_FIELDS) {
    std::string key(field);
    // A field missing on both sides compares equal. A cell_size going from 0.5 to 0.25 returns
    // true at the first field, without looking at the rest.
    if (member_or_null(old_record, key) != member_or_null(new_record, key)) return true;
  }
  return false;
}

void Levels::forget_pages() { caches_.pages.forget(); }

void Levels::map_changed() {
  caches_.pages.forget();
  caches_.pipeline.forget_map_inputs();
  caches_.bounds.clear();
  caches_.panels.readiness.clear();
  caches_.panels.trouble.clear();
}

void Levels::invalidate() {
  caches_.pages.forget();
  caches_.pipeline.forget_accumulators_in_memory();
  caches_.pipeline.forget_map_inputs();
  caches_.codes.forget_codes_seen();
  caches_.pipeline.drop_disk_accumulators();
  caches_.bounds.clear();
  caches_.aerial.forget_frames({"local"});
  caches_.pipeline.origins().forget();
  caches_.panels.readiness.clear();
  caches_.panels.battery.clear();
  caches_.panels.trouble.clear();
}

void Levels::settings_saved(const config::Settings& before, const config::Settings& after) {
  if (touches_recording(before, after)) {
    invalidate();
    // The pages are already gone, as invalidate() forgets them first.
    return;
  }
  log::named<"pages">()->debug("settings saved without touching the recording; dropping pages only");
  forget_pages();
}

}  // namespace corvale::yard_caches
