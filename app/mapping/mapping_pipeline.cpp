/*
 * Produces a view's map inputs by the cheapest way that still holds. Finished inputs are reused
 * while their fingerprint matches. Otherwise an all-time view takes an accumulator from memory or
 * disk and folds in only the newer rows, and whatever is left reads its history in full.
 * map_inputs chooses between the first two steps, build makes or advances the accumulator, and
 * assemble turns it into inputs. The input table, the accumulators and the last report each have
 * their own lock; note() takes the report lock while another may be held, so nothing may take a
 * second lock under it.
 */
#include "app/mapping/mapping_pipeline.h"
#include "app/store/storage_serials.h"

#include <algorithm>
#include <chrono>
#include <cmath>

#include "analysis/error.h"
#include "app/base/digest.h"
#include "app/base/json_text.h"
#include "app/base/log.h"
#include "app/base/num_text.h"
#include "app/insight/jobstate.h"
#include "app/mapping/mapping_reads.h"
#include "app/mapping/mapping_rows.h"
#include "app/settings/config_paths.h"
#include "app/store/reads/map_reads.h"
#include "app/store/reads/map_samples.h"

namespace corvale::mapping {
namespace {

// Adds the seconds of its own life to a figure of the build report.
class Stopwatch {
 public:
  // Keeps a reference to the figure, which must outlive the watch.
  explicit Stopwatch(double& total) : total_(total), start_(std::chrono::steady_clock::now()) {}
  // Adding in the destructor counts the time even when the measured block leaves by an exception.
  ~Stopwatch() { total_ += std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count(); }
  // A copy would add the same stretch of time a second time.
  Stopwatch(const Stopwatch&) = delete;
  Stopwatch& operator=(const Stopwatch&) = delete;

 private:
  double& total_;
  std::chrono::steady_clock::time_point start_;
};

// Some session (of the serial, when one is named) was written by the simulator.
bool simulated(storage::RecordStore& store, const storage::Serial& serial) {
  return storage::reads::simulated_session(store, serial);
}

// A span of minutes as the map page's script words it: whole minutes under three hours, then
// hours under three days, then days; 1 decimal below 100 with a ".0" dropped, whole above.
std::string span_text(double minutes) {
  // The singular is chosen from the finished text, so 1.0 first becomes "1" and then takes
  // "minute".
  const auto amount = [](double n, std::string_view one, std::string_view many) {
    std::string text = n >= 100 ? num_text::grouped_fixed(n, 0) : num_text::fixed(n, 1);
    if (text.ends_with(".0")) text.resize(text.size() - 2);
    return text + " " + std::string(text == "1" ? one : many);
  };
  // A negative span is shown as "0 minutes".
  const double m = std::max(0.0, minutes);
  // The limits test the unrounded span, so 179.7 reads "180 minutes", while 200 reads "3.3 hours"
  // and 4320 reads "3 days".
  if (m < 180) return amount(num_text::round_half_even(m, 0), "minute", "minutes");
  if (m < 4320) return amount(m / 60, "hour", "hours");
  return amount(m / 1440, "day", "days");
}

std::string subtitle(const analysis::RtkMap& map, double span_minutes, double cell_size) {
  return num_text::grouped(map.total_samples) + " positioned samples over " + span_text(span_minutes) + " · " +
         num_text::general(cell_size) + " m grid · " + num_text::fixed(100.0 * map.overall_good_fraction(), 1) +
         "% fixed RTK";
}

// Null holds the place of an absent value, so the later members of the version array keep their
// positions.
Json optional_json(const std::optional<double>& value) { return value ? Json(*value) : Json(nullptr); }

// The recording's edit count, absent when it cannot be read (the saved file is then never used).
std::optional<std::int64_t> edits_now(storage::RecordStore& store) {
  try {
    return store.history_edits();
  } catch (const std::exception& error) {
    log::get("mapping")->debug("the recording's edit count was not read: {}", error.what());
    return std::nullopt;
  }
}

}  // namespace

// The other members are set up from `options_`, so it must be declared before them in the class.
// Origins and files get the same directory function and the same clock.
Pipeline::Pipeline(PipelineOptions options)
    : options_(std::move(options)),
      clock_(options_.clock ? *options_.clock : system_clock()),
      origins_(options_.data_dir ? options_.data_dir : DataDir(config::data_dir), clock_),
      files_(options_.data_dir ? options_.data_dir : DataDir(config::data_dir), clock_) {}

std::shared_ptr<const MapInputs> Pipeline::map_inputs(const View& view, storage::RecordStore* given, bool want_path,
                                                      const std::optional<std::string>& version) {
  StoreFor store(given, view.db);
  // The cell size is not in this key but in the fingerprint, so views that differ only in it share
  // a slot and replace each other's entry.
  InputsKey inputs_key{view.db.string(), view.core(), view.session, view.since, view.until};
  // A version passed in counts only with a borrowed store. Without one the fingerprint stays
  // absent, and the inputs are neither looked up nor filed.
  std::optional<std::string> fingerprint = store.borrowed() ? version : std::nullopt;
  if (store.borrowed() && !fingerprint) {
    try {
      fingerprint = map_data_version(view, *store);
    } catch (const std::exception& error) {
      // A version that cannot be had costs only the reuse; the map is still built.
      log::get("mapping")->debug("no map data version: {}", error.what());
    }
  }
  if (fingerprint) {
    if (auto inputs = cached_inputs(inputs_key, *fingerprint, want_path)) return inputs;
  }

  analysis::LatLon ref;
  try {
    // Only the error for missing positions becomes NoDataYet; a failing query passes to the caller
    // unchanged.
    ref = origins_.origin(&*store, view.robot(), view.db);
  } catch (const analysis::AnalysisError&) {
    throw NoDataYet::no_positions();
  }
  std::optional<AccumKey> key;
  // The origin is part of the key because an accumulator holds metres measured from it. Once the
  // corner moves, the old accumulator no longer matches and the history is read again.
  if (view.all_time()) key = AccumKey::make(view.db.string(), view.core(), view.cell_size, ref);
  std::shared_ptr<const MapInputs> inputs = build(view, *store, ref, key, want_path);
  // Filed under the fingerprint taken before the build, so rows recorded during it make
  // the next request build again.
  if (fingerprint) file_inputs(inputs_key, *fingerprint, want_path, inputs);
  return inputs;
}

std::shared_ptr<const MapInputs> Pipeline::cached_inputs(const InputsKey& key, const std::string& fingerprint,
                                                         bool want_path) {
  std::lock_guard lock(inputs_lock_);
  auto it = inputs_.find(key);
  // A stale entry is treated as missing and left in place; the build that follows overwrites it.
  if (it == inputs_.end() || it->second.fingerprint != fingerprint) return nullptr;
  // Inputs built with a path also serve a request without one, but not the other way round.
  if (want_path && !it->second.has_path) return nullptr;
  note(BuildReport{.source = BuildReport::Source::inputs_table});
  return it->second.inputs;
}

void Pipeline::file_inputs(const InputsKey& key, const std::string& fingerprint, bool want_path,
                           std::shared_ptr<const MapInputs> inputs) {
  std::lock_guard lock(inputs_lock_);
  // The table is emptied as a whole rather than entry by entry. The test runs before the insert,
  // so it can reach INPUTS_KEEP + 1 entries before the next filing clears it. Inputs already
  // handed out live on through their shared pointers.
  if (inputs_.size() > INPUTS_KEEP) inputs_.clear();
  inputs_[key] = InputsEntry{fingerprint, want_path, std::move(inputs)};
}

std::shared_ptr<const MapInputs> Pipeline::build(const View& view, storage::RecordStore& store, analysis::LatLon ref,
                                                 const std::optional<AccumKey>& key, bool want_path) {
  BuildReport report;
  // Read before the accumulator lock is taken, so these queries hold up no other build.
  Context context{plan_if_running(store, view.robot()), store.latest_map(view.robot())};
  // Taken before any row is read: an edit made while the rows are folded makes the saved file
  // disagree with the recording, and so be rebuilt, never trusted.
  std::optional<std::int64_t> edits = key ? edits_now(store) : std::nullopt;
  if (key) {
    // Held through fold, persist and assemble: the pointer belongs to the table, and another
    // thread could otherwise erase or change the accumulator while it is read.
    std::lock_guard lock(accum_lock_);
    if (MapAccumulator* accum = held_accumulator(*key, store, view.path_budget(), report)) {
      fold(*accum, view, store, ref, report);
      // A fold that added no rows leaves the saved file as it is, and one that did waits until the
      // file is due.
      if (report.rows > 0 && files_.due(*key)) persist(*key, *accum, edits, report);
      return assemble(*accum, view, ref, context, want_path, report);
    }
  }
  // Runs without the lock, since reading a whole history is long and would block the builds of
  // other views. Two requests may therefore build the same key, and the later one is kept.
  std::unique_ptr<MapAccumulator> built = first_build(view, store, ref, context.map.has_value(), report);
  // Without a key the accumulator serves this one request and is then dropped.
  if (!key) return assemble(*built, view, ref, context, want_path, report);

  std::lock_guard lock(accum_lock_);
  // Drops accumulators of the same view under another key, such as one measured from an earlier
  // origin, which would otherwise stay in memory unused.
  std::erase_if(accumulators_, [&](const auto& item) { return item.first.same_view(*key) && item.first != *key; });
  MapAccumulator& filed = *(accumulators_[*key] = std::move(built));
  // A first build is saved at once, without asking whether the file is due.
  persist(*key, filed, edits, report);
  return assemble(filed, view, ref, context, want_path, report);
}

// Called under the accumulator lock: the table's accumulator, else the saved one, either only
// when its tracks still hold every tolerance a path of `budget` may be drawn at.
MapAccumulator* Pipeline::held_accumulator(const AccumKey& key, storage::RecordStore& store, std::size_t budget,
                                           BuildReport& report) {
  auto it = accumulators_.find(key);
  // Tracks thinned for a smaller budget cannot give back the detail a larger one needs, so the
  // entry is dropped and the disk is tried; a larger budget than asked for will do.
  if (it != accumulators_.end() && it->second->tracks.budget() < budget) {
    accumulators_.erase(it);
    it = accumulators_.end();
  }
  if (it != accumulators_.end()) {
    report.source = BuildReport::Source::memory;
    return it->second.get();
  }
  std::unique_ptr<MapAccumulator> loaded;
  {
    Stopwatch watch(report.read_s);
    loaded = files_.load(key, store, budget);
  }
  // Null tells build to read the whole history.
  if (!loaded) return nullptr;
  report.source = BuildReport::Source::disk;
  return (accumulators_[key] = std::move(loaded)).get();
}

std::unique_ptr<MapAccumulator> Pipeline::first_build(const View& view, storage::RecordStore& store,
                                                      analysis::LatLon ref, bool has_map, BuildReport& report) {
  report.source = BuildReport::Source::first_build;
  Filter filter = filter_of(view);
  // Rows committed while the history is read get later ids and wait for the next fold.
  std::optional<std::int64_t> bound = storage::reads::newest_positioned_id(store, filter);
  if (!bound) throw NoDataYet::no_positions();

  auto accum = std::make_unique<MapAccumulator>();
  accum->tracks = RobotTracks(view.path_budget());
  // The grid is given the outages known now; set_outages brings later lists to the grids in the
  // table.
  accum->grid = std::make_unique<analysis::IncrementalGrid>(
      analysis::GridOptions{view.cell_size, extra_fields(), analysis::VISIT_GAP_S, outages_from(store)});
  std::vector<analysis::FramePair> pairs;
  ProjectedPage page(ref, true);
  bool first_page = true;
  // The first function takes each row, the second runs at the end of a page, where the batch is
  // folded and then cleared.
  PageReader reader{[&](const storage::RowView& row) { page.add(row); },
                    [&](std::int64_t) {
                      // Set from the first page alone, so it relies on the history arriving oldest
                      // first; fold, whose rows may come late, takes a minimum instead.
                      if (first_page) accum->first_ts = page.first_ts.value_or(0.0);
                      first_page = false;
                      add_page(*accum, page, report);
                      // Must come before the clear below, which depends on the new count. If
                      // fit_pairs were 1000 and each page gave 600 pairs, two pages would be
                      // collected, 1200 pairs in all.
                      pairs.insert(pairs.end(), page.pairs.begin(), page.pairs.end());
                      page.clear(pairs.size() < options_.fit_pairs);  // whole pages, while short of pairs
                    }};
  std::int64_t rows = read_history(store, filter, *bound, options_.page_rows, reader,
                                   [&](double seconds) { report.read_s += seconds; });
  report.rows = rows;
  if (rows == 0) throw NoDataYet::no_positions();
  // With a yard map stored, even a single row is enough to go on.
  if (rows < MIN_SAMPLES_FOR_A_MAP && !has_map) throw NoDataYet::same_spot(rows);

  // Fitted once, here. Later folds collect no pairs, so the fit stays as it is until the
  // accumulator is built anew.
  accum->fit = analysis::fit_local_frame(pairs);
  accum->simulated = simulated(store, view.robot());
  // The next fold starts behind the bound and so takes up exactly the rows this read left out.
  accum->last_id = *bound;
  return accum;
}

void Pipeline::fold(MapAccumulator& accum, const View& view, storage::RecordStore& store, analysis::LatLon ref,
                    BuildReport& report) {
  // No frame pairs are collected, as the fit is not made again.
  ProjectedPage page(ref, false);
  PageReader reader{[&](const storage::RowView& row) { page.add(row); },
                    [&](std::int64_t rows) {
                      // A robot whose rows arrive late may bring the oldest sample.
                      accum.first_ts = std::min(accum.first_ts, page.first_ts.value_or(accum.first_ts));
                      add_page(accum, page, report);
                      // Page by page, so a read that fails half-way never folds the same rows twice.
                      accum.last_id = std::max(accum.last_id, page.newest_id);
                      report.rows += rows;
                      page.clear(false);
                    }};
  read_newer(store, filter_of(view), accum.last_id, options_.page_rows, reader,
             [&](double seconds) { report.read_s += seconds; });
}

void Pipeline::add_page(MapAccumulator& accum, const ProjectedPage& page, BuildReport& report) {
  Stopwatch watch(report.fold_s);
  accum.grid->add(page.projected.samples);
  const std::vector<analysis::EastNorth>& path = page.projected.path;
  // Points go to the track of their own robot, so in a view of all robots the paths of two
  // machines are not joined.
  for (std::size_t i = 0; i < path.size(); ++i) accum.tracks.add(page.robot_of(i), path[i]);
  // Kept as counts rather than as a share, so pages of different sizes add up correctly; assemble
  // divides them.
  accum.strong_n += page.strong.strong;
  accum.strong_total += page.strong.total;
}

// Reads the accumulator without changing it, so the same one can be folded further and assembled
// again.
std::shared_ptr<const MapInputs> Pipeline::assemble(const MapAccumulator& accum, const View& view, analysis::LatLon ref,
                                                    const Context& context, bool want_path, BuildReport& report) {
  auto inputs = std::make_shared<MapInputs>();
  {
    Stopwatch watch(report.assemble_s);
    // The minimum is applied here and not while folding, so changing it needs no new read of the
    // rows.
    inputs->rtk_map = accum.grid->to_rtk_map(view.min_samples);
    std::optional<double> last = accum.grid->last_ts();
    // Times are in seconds: a first sample at 0 and a last at 7200 give 120 minutes. A grid
    // without a timed sample gives 0.
    inputs->span_minutes = last ? (*last - accum.first_ts) / 60.0 : 0.0;
    inputs->subtitle = subtitle(inputs->rtk_map, inputs->span_minutes, view.cell_size);
    // Without counted samples the share stays absent, which also avoids dividing by zero.
    if (accum.strong_total > 0) {
      inputs->strong_lock = static_cast<double>(accum.strong_n) / static_cast<double>(accum.strong_total);
    }
    inputs->ref_lat = ref.lat;
    inputs->ref_lon = ref.lon;
    inputs->simulated = accum.simulated;
    inputs->fit = accum.fit;
    // A plan that cannot be read is left out, and the rest of the map goes on without it.
    if (context.plan) {
      try {
        inputs->plan = plan::from_payload(*context.plan, accum.fit);
      } catch (const std::exception& error) {
        log::get("mapping")->debug("the running plan could not be read: {}", error.what());
      }
    }
    if (context.map) {
      inputs->zones = plan::zones_from_map(context.map->map, accum.fit);
      inputs->charging = plan::charging_points(context.map->map, accum.fit);
      inputs->map_fetched_at = context.map->ts;
    }
    // The tracks keep more detail than one drawing needs; the number of points is chosen only
    // here.
    if (want_path) inputs->path = accum.tracks.path(view.path_points);
  }
  // Stands behind the inner block because the stopwatch adds its time when that block closes;
  // noted earlier, the report would lack it.
  note(report);
  return inputs;
}

void Pipeline::persist(const AccumKey& key, const MapAccumulator& accum, std::optional<std::int64_t> edits,
                       BuildReport& report) {
  Stopwatch watch(report.persist_s);
  // A grid that folded nothing timed has nothing a later load could check against.
  files_.persist(key, accum, accum.grid->last_ts() ? edits : std::nullopt);
}

// The version changes with a new sample, a new yard map, another view or the passing of time, so
// equal versions let inputs be reused without reading rows.
std::string Pipeline::map_data_version(const View& view, storage::RecordStore& store) {
  const storage::reads::MapDataMarks marks = storage::reads::map_data_marks(store);
  storage::Serial serial = view.robot();
  // The order is part of the result: moving or adding a value changes every version.
  Json values = Json::array({
      marks.newest_sample_id.to_json(),
      marks.newest_map_ts.to_json(),
      view.cell_size,
      serial ? Json(*serial) : Json(nullptr),
      view.session ? Json(*view.session) : Json(nullptr),
      optional_json(view.since),
      optional_json(view.until),
      static_cast<std::int64_t>(std::floor(clock_.wall() / MAP_DATA_VERSION_ROLL_S)),
  });
  // Shortened to 20 hex digits, which is 80 bits of the hash.
  return digest::sha1_hex(json_text::compact(values)).substr(0, 20);
}

// Returns the latest plan only while a job is active. A job state that is missing or cannot be
// read counts as not running, so a plan is left out rather than shown in doubt.
std::optional<Json> Pipeline::plan_if_running(storage::RecordStore& store, const storage::Serial& serial) {
  std::optional<Json> payload = store.latest_plan(serial);
  if (!payload) return std::nullopt;
  try {
    std::optional<jobstate::JobState> state = jobstate::current(
        [&store](std::string_view sql, const sqlite::Params& params) { return store.query(sql, params); }, serial,
        clock_.wall());
    // The job state decides, not the payload's age.
    if (!state || !state->active) return std::nullopt;
  } catch (const std::exception& error) {
    log::get("mapping")->debug("job state not read: {}", error.what());
    return std::nullopt;
  }
  return payload;
}

void Pipeline::forget_map_inputs() {
  std::lock_guard lock(inputs_lock_);
  inputs_.clear();
}

// Each step takes the accumulator lock by itself, so this must be called without holding it.
void Pipeline::forget_accumulators() {
  forget_accumulators_in_memory();
  drop_disk_accumulators();
}

void Pipeline::forget_accumulators_in_memory() {
  std::lock_guard lock(accum_lock_);
  accumulators_.clear();
}

void Pipeline::set_outages(const std::vector<analysis::Outage>& outages) {
  // Under the accumulator lock, so no grid goes while it is told; the grids take the list as
  // one value, and a fold already running keeps the list it started with.
  std::lock_guard lock(accum_lock_);
  for (auto& [key, accum] : accumulators_) {
    if (accum && accum->grid) accum->grid->set_outages(outages);
  }
}

// Loading and saving run under the same lock, so no file is written while the files are being
// removed.
void Pipeline::drop_disk_accumulators() {
  std::lock_guard lock(accum_lock_);
  files_.drop_all();
}

// Returns a copy taken under the lock. A request served from the input table also counts as the
// last build.
BuildReport Pipeline::last_build() const {
  std::lock_guard lock(report_lock_);
  return last_build_;
}

void Pipeline::note(const BuildReport& report) {
  std::lock_guard lock(report_lock_);
  last_build_ = report;
}

Pipeline& process_pipeline() {
  // Created at the first call, with the default options; the language makes sure that threads
  // arriving together get one finished object.
  static Pipeline pipeline;
  return pipeline;
}

}  // namespace corvale::mapping
