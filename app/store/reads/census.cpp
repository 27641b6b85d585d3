/*
 * Runs one fixed statement per call against the sessions or samples table and keeps no state
 * between calls. Rows are handed back as the store returns them, except in positioned_samples,
 * which reduces its single row to a number.
 */
#include "app/store/reads/census.h"

namespace corvale::storage::reads {

Rows recent_sessions(SampleReads& store, std::int64_t limit) {
  return store.query("SELECT id, started_at, ended_at, transport, serial, note FROM sessions ORDER BY id DESC LIMIT ?",
                     {limit});
}

Rows samples_by_kind(SampleReads& store) {
  return store.query("SELECT kind, COUNT(*) AS n FROM samples GROUP BY kind ORDER BY n DESC");
}

std::int64_t positioned_samples(SampleReads& store) {
  const Rows rows = store.query("SELECT COUNT(*) AS n FROM samples WHERE latitude IS NOT NULL");
  // A count that is missing or not an integer reads as 0.
  return rows.empty() ? 0 : rows[0]["n"].integer_or(0);
}

Rows fix_qualities(SampleReads& store) {
  // Positioned samples without a quality form a group of their own, with a null q.
  return store.query(
      "SELECT gga_quality AS q, COUNT(*) AS n FROM samples WHERE latitude IS NOT NULL GROUP BY gga_quality "
      "ORDER BY n DESC");
}

Rows position_extent(SampleReads& store, Positions which) {
  const std::string where = which == Positions::drawn ? "rtk_status IS NOT NULL" : "gga_quality = 4";
  return store.query(
      "SELECT COUNT(*) AS n, MIN(latitude) AS lat0, MAX(latitude) AS lat1, MIN(longitude) AS lon0, "
      "MAX(longitude) AS lon1 FROM samples WHERE latitude IS NOT NULL AND longitude IS NOT NULL AND " +
      where);
}

}  // namespace corvale::storage::reads
