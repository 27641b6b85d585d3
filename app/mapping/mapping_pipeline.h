// The map pipeline: a view's positioned samples projected into the local frame, folded into a
// coverage grid and joined with the plan in progress and the stored yard map (MapInputs). An
// all-time view's grid is kept in memory and on disk, so after the first build it costs only the
// rows recorded since. One Pipeline per process (process_pipeline()); safe from any thread.
// Builds throw NoDataYet and MissingRecording; disk problems never fail a build.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <tuple>

#include "app/base/clock.h"
#include "app/base/json.h"
#include "app/mapping/mapping_accum.h"
#include "app/mapping/mapping_origin.h"
#include "app/mapping/mapping_rows.h"
#include "app/mapping/mapping_view.h"
#include "app/store/record_store.h"

namespace corvale::mapping {

inline constexpr std::int64_t MIN_SAMPLES_FOR_A_MAP = 120;
inline constexpr std::int64_t MAP_PAGE_ROWS = 50000;
inline constexpr std::size_t MAP_FIT_PAIRS = 20000;
inline constexpr double MAP_DATA_VERSION_ROLL_S = 600.0;
// An insert that finds more entries than this empties the inputs table first.
inline constexpr std::size_t INPUTS_KEEP = 16;

struct PipelineOptions {
  DataDir data_dir{};      // where origin.json and mapcache/ live; empty: the install's data directory
  Clock* clock = nullptr;  // the system clock when null; must outlive the pipeline
  std::int64_t page_rows = MAP_PAGE_ROWS;
  std::size_t fit_pairs = MAP_FIT_PAIRS;
};

// How the latest build went: where its grid came from, the sample rows it read and where
// the time went (wall seconds). For the map command's tests and the benchmark.
struct BuildReport {
  enum class Source { inputs_table, first_build, memory, disk };
  Source source = Source::first_build;
  std::int64_t rows = 0;
  double read_s = 0.0;  // the pages read and their rows projected as they came
  double fold_s = 0.0;
  double persist_s = 0.0;
  double assemble_s = 0.0;
};

class Pipeline {
 public:
  explicit Pipeline(PipelineOptions options = {});
  Pipeline(const Pipeline&) = delete;
  Pipeline& operator=(const Pipeline&) = delete;

  // The view's inputs through `store` (absent: a short-lived store on view.db). Without
  // `want_path` the path is empty and not thinned. `version` is the map data version of the
  // view the caller worked out just before, so a rebuild works it out once; absent, it is
  // worked out here when a store is given. Throws NoDataYet, MissingRecording.
  // Views other than all-time ones are built from pages each time; a fingerprint of the
  // recording answers repeated requests from a small inputs table without reading samples.
  // The accumulator lock is held for a whole fold and assembly, so such builds run one at a
  // time; first builds read without it.
  std::shared_ptr<const MapInputs> map_inputs(const View& view, storage::RecordStore* store = nullptr,
                                              bool want_path = true,
                                              const std::optional<std::string>& version = std::nullopt);

  // 20 hexadecimal digits that change whenever the view's map data may have: the newest
  // sample id, the newest yard-map time, the view and the 600 s period. Database errors throw.
  std::string map_data_version(const View& view, storage::RecordStore& store);

  // The newest plan payload of the serial while the job state says a job runs, else absent.
  std::optional<Json> plan_if_running(storage::RecordStore& store, const storage::Serial& serial);

  Origins& origins() { return origins_; }
  // Empties the inputs table (the yard map or the recording changed).
  void forget_map_inputs();
  // Empties the accumulator table and deletes every file in mapcache/ (rows were removed
  // or corrected): the two steps below, each under the accumulator lock on its own.
  void forget_accumulators();
  void forget_accumulators_in_memory();
  // Gives every grid in memory the host's lost time (after a host sleep).
  void set_outages(const std::vector<analysis::Outage>& outages);
  // Deletes every file in mapcache/; never fails.
  void drop_disk_accumulators();

  BuildReport last_build() const;

 private:
  struct InputsKey {
    std::string db;
    std::string core;
    std::optional<std::int64_t> session;
    std::optional<double> since;
    std::optional<double> until;
    auto operator<=>(const InputsKey&) const = default;
  };
  struct InputsEntry {
    std::string fingerprint;
    bool has_path = false;
    std::shared_ptr<const MapInputs> inputs;
  };
  struct Context {
    std::optional<Json> plan;
    std::optional<storage::MapSnapshot> map;
  };

  std::shared_ptr<const MapInputs> cached_inputs(const InputsKey& key, const std::string& fingerprint, bool want_path);
  void file_inputs(const InputsKey& key, const std::string& fingerprint, bool want_path,
                   std::shared_ptr<const MapInputs> inputs);
  std::shared_ptr<const MapInputs> build(const View& view, storage::RecordStore& store, analysis::LatLon ref,
                                         const std::optional<AccumKey>& key, bool want_path);
  MapAccumulator* held_accumulator(const AccumKey& key, storage::RecordStore& store, std::size_t budget,
                                   BuildReport& report);
  std::unique_ptr<MapAccumulator> first_build(const View& view, storage::RecordStore& store, analysis::LatLon ref,
                                              bool has_map, BuildReport& report);
  void fold(MapAccumulator& accum, const View& view, storage::RecordStore& store, analysis::LatLon ref,
            BuildReport& report);
  void add_page(MapAccumulator& accum, const ProjectedPage& page, BuildReport& report);
  std::shared_ptr<const MapInputs> assemble(const MapAccumulator& accum, const View& view, analysis::LatLon ref,
                                            const Context& context, bool want_path, BuildReport& report);
  void persist(const AccumKey& key, const MapAccumulator& accum, std::optional<std::int64_t> edits,
               BuildReport& report);
  void note(const BuildReport& report);

  PipelineOptions options_;
  Clock& clock_;
  Origins origins_;

  std::mutex accum_lock_;  // guards accumulators_ and files_
  std::map<AccumKey, std::unique_ptr<MapAccumulator>> accumulators_;
  AccumFiles files_;

  std::mutex inputs_lock_;  // guards inputs_ only
  std::map<InputsKey, InputsEntry> inputs_;

  mutable std::mutex report_lock_;
  BuildReport last_build_;
};

// The process's one pipeline, on the install's data directory and the system clock.
Pipeline& process_pipeline();

}  // namespace corvale::mapping
