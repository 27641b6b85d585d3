/*
 * Runs one retention sweep over the store: it writes missing daily summaries, deletes what is past
 * the configured windows, compacts the file when that is due, and trims the log and old radar
 * tiles. Summaries come before deletion because they are computed from the rows that deletion may
 * remove. The caller keeps the CompactionMemo between sweeps, as it spaces out the compactions. A
 * failed compaction is held back until the tidying is done and is then thrown to the caller.
 */
#include "app/service/retention_sweep.h"

#include <exception>

#include "app/base/log.h"
#include "app/insight/daily.h"
#include "app/outside/radar.h"

namespace corvale::retention_sweep {

namespace {

auto logger() { return log::named<"retention">(); }

double megabytes(std::int64_t bytes) { return static_cast<double>(bytes) / 1e6; }

// Steps 2 and 3: the owner's windows; 0 switches a window off.
void purge(const config::Settings& settings, storage::RecordStore& store, Result& result) {
  if (settings.recording_retention_days > 0) {
    const auto days = settings.recording_retention_days;
    const storage::PurgeResult purged = store.purge(static_cast<double>(days), false);
    result.samples += purged.samples;
    // Both windows add to this count: 20 raw messages removed here and 5 by the raw window below
    // give 25.
    result.raw_messages += purged.raw_messages;
    if (purged.samples > 0) {
      logger()->info("retention: deleted {} recordings older than {} days", purged.samples, days);
    }
  }
  if (settings.raw_retention_days > 0) {
    result.raw_messages += store.purge_status_raw(static_cast<double>(settings.raw_retention_days)).raw_messages;
  }
}

// Step 4: the figures are stale whatever happens next; the rewrite only when it pays.
std::exception_ptr compact(Parts& parts, CompactionMemo& memo) {
  parts.store.invalidate_usage();
  try {
    const storage::PageUse use = parts.store.page_use();
    const double now = parts.clock.wall();
    if (!compaction_due(use, memo, now)) {
      logger()->debug("retention: not compacting ({} of {} pages free)", use.free_pages, use.pages);
      return nullptr;
    }
    parts.store.vacuum();
    memo.last_at = now;  // a refused one is tried again at the next sweep: it wrote nothing
  } catch (...) {
    // The failure is returned instead of thrown, so sweep can still invalidate and tidy before
    // passing it on.
    return std::current_exception();
  }
  return nullptr;
}

// Steps 6 and 7, which run on every sweep: a full disk is when they matter most.
void tidy(Parts& parts) {
  try {
    const storage::TrimResult trim = parts.store.trim_log();
    if (trim.cleared && trim.after != trim.before) {
      logger()->info("retention: folded the write-ahead log back ({:.0f} MB -> {:.0f} MB)", megabytes(trim.before),
                     megabytes(trim.after));
    }
  } catch (const std::exception& failure) {
    logger()->debug("retention: could not trim the write-ahead log: {}", failure.what());
  }
  // A separate try, so a log that cannot be trimmed does not stop the tile sweep.
  try {
    radar::sweep_tiles(parts.data_dir);  // file ages are the file system's, on the machine's own clock
  } catch (const std::exception& failure) {
    logger()->debug("retention: could not sweep old radar tiles: {}", failure.what());
  }
}

}  // namespace

Json Result::to_json() const { return Json{{"samples", samples}, {"rawMessages", raw_messages}, {"days", days}}; }

std::int64_t summarize_days(storage::RecordStore& store, double now, std::stop_token stop) {
  std::vector<storage::Serial> serials = store.recorded_serials();
  // With no serial recorded, the empty one stands for rows stored without a serial, so they are
  // summarised as well.
  if (serials.empty()) serials.push_back(std::nullopt);
  std::int64_t written = 0;
  for (const storage::Serial& serial : serials) {
    if (stop.stop_requested()) break;
    const std::optional<double> oldest = store.oldest_sample_ts(serial);
    if (!oldest) continue;
    for (const daily::Date& day : daily::days_to_summarize(store.summarized_days(serial), oldest, now)) {
      // A stop takes effect between days. Summaries already saved stay, and the next run is given
      // them through summarized_days and works on the rest.
      if (stop.stop_requested()) break;
      const auto [start, end] = daily::day_bounds(day);
      const storage::Rows rows = store.day_rows(serial, start, end);
      if (rows.empty()) continue;
      store.save_daily_summary(daily::summarize(rows, serial.value_or(""), daily::iso(day)));
      ++written;
    }
  }
  if (written > 0) logger()->info("wrote {} daily summary row(s)", written);
  return written;
}

bool compaction_due(const storage::PageUse& use, const CompactionMemo& memo, double now) {
  // The free share must be strictly above the limit, and an empty or unknown page count is never
  // due.
  if (use.pages <= 0 || static_cast<double>(use.free_pages) <= COMPACT_FREE_SHARE * static_cast<double>(use.pages)) {
    return false;
  }
  // An unset last_at means no compaction has succeeded under this memo, so the waiting time does
  // not apply.
  return !memo.last_at || now - *memo.last_at >= COMPACT_EVERY_S;
}

Result sweep(const config::Settings& settings, Parts& parts, CompactionMemo& memo, std::stop_token stop) {
  Result result;
  try {
    result.days = summarize_days(parts.store, parts.clock.wall(), stop);  // 1
  } catch (const std::exception& failure) {
    logger()->error("could not write the daily summaries: {}", failure.what());
  }
  // A stop asked for during the summaries returns before anything is deleted or tidied.
  if (stop.stop_requested()) return result;
  std::exception_ptr compaction_failure;
  if (settings.loaded_from_unreadable) {
    logger()->warn(
        "retention: config.json could not be read, so this sweep deletes nothing: its windows would be the defaults, "
        "not the ones you chose");
  } else {
    purge(settings, parts.store, result);                                         // 2, 3
    // Only a sweep that deleted something considers compaction, since only then has it freed space
    // itself.
    if (result.samples > 0 || result.raw_messages > 0) compaction_failure = compact(parts, memo);  // 4
    if (result.samples > 0 && parts.invalidate) parts.invalidate();               // 5
  }
  tidy(parts);  // 6, 7
  if (compaction_failure) std::rethrow_exception(compaction_failure);
  return result;
}

}  // namespace corvale::retention_sweep
