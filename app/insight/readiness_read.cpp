#include "app/insight/readiness_read.h"

#include "app/store/reads/positions.h"

namespace corvale::readiness {

Readiness assess_recording(storage::SampleReads& store, const std::string& core, double cell_size) {
  // Area ids and positions never share a row, so the areas are read on their own.
  std::vector<std::int64_t> areas;
  for (const storage::Row& row : storage::reads::recorded_areas(store, core)) {
    if (std::optional<std::int64_t> area = row[0].integer()) areas.push_back(*area);
  }
  Readiness assessed;
  store.read_snapshot([&](const storage::EachRow& each_row) {
    assessed = assess(
        [&](const PositionFn& each) { storage::reads::each_readiness_position(each_row, core, each); },
        cell_size, analysis::VISIT_GAP_S, std::move(areas));
  });
  return assessed;
}

}  // namespace corvale::readiness
