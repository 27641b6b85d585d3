/*
 * Maps positions to cells, status codes to classes and sample times to a number of passes. Numbers
 * that cannot be used raise an exception before they become an index or a gap. count_visits works
 * on a whole list: it sorts a copy and takes outage time out of each neighbour gap with
 * outage_overlap.
 */
#include "analysis/grid_rules.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "analysis/error.h"
#include "app/base/num_text.h"

namespace analysis {
namespace {

bool contains(std::span<const std::int64_t> codes, std::int64_t status) {
  return std::find(codes.begin(), codes.end(), status) != codes.end();
}

// The floor of a quotient as a cell index; 2^63 itself is out of range, hence the strict test.
bool to_index(double quotient, std::int64_t& index) {
  constexpr double limit = 9223372036854775808.0;
  // floor, not a bare cast, which would round towards zero and put both -0.5 and 0.5 in cell 0.
  double floored = std::floor(quotient);
  // Written as a negation so that NaN, which fails every ordered comparison, is turned away too.
  if (!(floored >= -limit && floored < limit)) return false;
  index = static_cast<std::int64_t>(floored);
  return true;
}

}  // namespace

FixClass fix_class(std::int64_t status) {
  if (contains(GOOD_FIX, status)) return FixClass::good;
  if (contains(MARGINAL_FIX, status)) return FixClass::marginal;
  return FixClass::bad;
}

CellKey cell_key(double x, double y, double cell_size) {
  CellKey key;
  if (to_index(x / cell_size, key.ix) && to_index(y / cell_size, key.iy)) return key;
  using corvale::num_text::real_to_text;
  throw AnalysisError("sample position (" + real_to_text(x) + ", " + real_to_text(y) + ") has no grid cell of " +
                      real_to_text(cell_size) + " m: coordinates must be finite metres within range");
}

double outage_overlap(double start, double end, std::span<const Outage> outages) {
  if (outages.empty() || end <= start) return 0.0;
  double total = 0.0;
  for (const Outage& outage : outages) {
    // Negative when the two do not meet. Outage 100 to 160 and span 130 to 200 give 160 - 130 =
    // 30.
    double overlap = std::min(outage.end, end) - std::max(outage.start, start);
    if (overlap > 0) total += overlap;
  }
  return total;
}

std::int64_t count_visits(std::span<const double> times, double gap, std::span<const Outage> outages) {
  if (times.empty()) return 1;
  for (double t : times) detail::check_time(t);
  std::vector<double> sorted(times.begin(), times.end());
  std::sort(sorted.begin(), sorted.end());
  std::int64_t visits = 1;
  for (std::size_t i = 1; i < sorted.size(); ++i) {
    double a = sorted[i - 1], b = sorted[i];
    // With gap 60, times 0, 100 and 130 make 2 visits; an outage from 20 to 70 cuts the first gap
    // to 50 and leaves 1.
    if ((b - a) - outage_overlap(a, b, outages) > gap) ++visits;
  }
  return visits;
}

namespace detail {

void check_cell_size(double cell_size) {
  if (std::isfinite(cell_size) && cell_size > 0) return;
  throw AnalysisError("cell size must be a positive number of metres, not " +
                      corvale::num_text::real_to_text(cell_size));
}

void check_time(double ts) {
  if (std::isfinite(ts)) return;
  throw AnalysisError("sample time " + corvale::num_text::real_to_text(ts) + " is not a finite number");
}

}  // namespace detail

}  // namespace analysis
