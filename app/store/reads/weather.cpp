/*
 * Runs one bound statement for rain readings strictly after a time, leaving each figure in its
 * stored units.
 */
#include "app/store/reads/weather.h"

namespace corvale::storage::reads {

Rows rain_since(SampleReads& store, const std::string& station_id, double since) {
  return store.query(
      "SELECT ts, rain, units FROM weather_samples WHERE station_id = ? AND ts > ? AND rain IS NOT NULL ORDER BY ts",
      {station_id, since});
}

}  // namespace corvale::storage::reads
