/*
 * Builds aggregate statements over the samples that have both coordinates and runs them through
 * the given QueryFn. Each statement joins a select list, the shared FROM clause, the selection's
 * condition and any bounds of its own. Text and parameters are assembled separately, so the values
 * must be listed in the order in which their question marks appear.
 */
#include "app/store/reads/aerial_samples.h"

#include <string_view>

namespace corvale::storage::reads {
namespace {

// The positions a frame is fitted from: any with both coordinates, fixed or not.
constexpr std::string_view FRAME_ROWS = " FROM samples WHERE latitude IS NOT NULL AND longitude IS NOT NULL";
// Put before the selection's own condition.
constexpr std::string_view FIXED_ONLY = " AND gga_quality = 4";

Params with_first(Value first, const Params& rest) {
  Params params{std::move(first)};
  params.insert(params.end(), rest.begin(), rest.end());
  return params;
}

}  // namespace

FrameSelection frame_selection(const Serial& serial) {
  if (!serial) return {};
  return FrameSelection{" AND serial IS ?", {*serial}};
}

FrameSelection fixed_only(const FrameSelection& selection) {
  // The added condition has no question mark, so the parameters carry over unchanged although it
  // stands in front.
  return FrameSelection{std::string(FIXED_ONLY) + selection.where, selection.params};
}

Rows frame_moments(const QueryFn& query, const FrameSelection& selection) {
  // The means of the squares let the spread be derived without the rows: latitudes 1 and 3 have
  // mean 2 and mean square 5, so their variance is 5 - 2 * 2 = 1.
  std::string sql =
      "SELECT COUNT(*) AS n, AVG(latitude) AS mlat, AVG(latitude * latitude) AS sqlat, "
      "AVG(longitude) AS mlon, AVG(longitude * longitude) AS sqlon";
  sql += std::string(FRAME_ROWS) + selection.where;
  return query(sql, selection.params);
}

Rows frame_extent_within(const QueryFn& query, const FrameSelection& selection, double lat0, double lat1, double lon0,
                         double lon1) {
  std::string sql =
      "SELECT COUNT(*) AS n, MIN(latitude) AS s, MAX(latitude) AS nn, MIN(longitude) AS w, "
      "MAX(longitude) AS e";
  sql += std::string(FRAME_ROWS) + selection.where + " AND latitude BETWEEN ? AND ? AND longitude BETWEEN ? AND ?";
  Params params = selection.params;
  // Appended after the selection's parameters because the ranges follow its condition in the text.
  for (double v : {lat0, lat1, lon0, lon1}) params.emplace_back(v);
  return query(sql, params);
}

Rows frame_extent_after(const QueryFn& query, const FrameSelection& selection, double after_ts) {
  std::string sql =
      "SELECT COUNT(*) AS n, MIN(latitude) AS s, MAX(latitude) AS nn, MIN(longitude) AS w, "
      "MAX(longitude) AS e, MAX(ts) AS t";
  sql += std::string(FRAME_ROWS) + " AND ts > ?" + selection.where;
  // The time test stands before the selection's condition, so its value must come first.
  return query(sql, with_first(after_ts, selection.params));
}

Rows frame_newest_ts(const QueryFn& query, const FrameSelection& selection) {
  return query("SELECT MAX(ts) AS t" + std::string(FRAME_ROWS) + selection.where, selection.params);
}

}  // namespace corvale::storage::reads
