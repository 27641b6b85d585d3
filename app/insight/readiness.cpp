/*
 * Judges whether recorded positions cover the ground often enough, and at varied enough times, to
 * support a conclusion. assess() runs the scan twice: the first run finds the grid origin and time
 * span, the second feeds a Tally that counts passes per cell, days and time-of-day blocks. judge()
 * then reads the filled Readiness and writes what is missing and the advice; an empty missing list
 * is what ready() means. The overload for rows sorts them by time and replays them as such a scan.
 * format_report() only renders a finished result.
 */
#include "app/insight/readiness.h"

#include <algorithm>
#include <cmath>
#include <ctime>
#include <set>

#include "app/base/num_text.h"
#include "app/insight/row_columns.h"

namespace corvale::readiness {
namespace {

const std::string RULE(62, '=');
const std::string THIN_RULE(62, '-');

struct Point {
  double lat;
  double lon;
  double ts;
};

// A position needs both coordinates and a time; a half one is no evidence.
bool usable(double lat, double lon, double ts) { return std::isfinite(lat) && std::isfinite(lon) && std::isfinite(ts); }

// The second pass: each position's cell, kept up as a pass count, and its local day and
// time-of-day block.
class Tally {
 public:
  // One longitude scale, taken at the reference latitude, serves the whole grid. A degree of
  // longitude shrinks with the cosine: at 60 degrees it is 111320 * 0.5 = 55660 m.
  Tally(double ref_lat, double ref_lon, double cell_size, double visit_gap_s)
      : ref_lat_(ref_lat),
        ref_lon_(ref_lon),
        per_lon_(METRES_PER_DEGREE * std::cos(ref_lat * M_PI / 180.0)),
        cell_size_(cell_size),
        visit_gap_s_(visit_gap_s) {}

  void add(const Point& p) {
    const double east = (p.lon - ref_lon_) * per_lon_;
    const double north = (p.lat - ref_lat_) * METRES_PER_DEGREE;
    // The reference is the smallest latitude and longitude, so indexes start at 0; 3.5 m east with
    // 2 m cells lands in column 1.
    analysis::PassCount& cell = cells_[{static_cast<std::int64_t>(std::floor(east / cell_size_)),
                                        static_cast<std::int64_t>(std::floor(north / cell_size_))}];
    // The scan is in time order; a time out of it joins the pass it came in.
    cell.add(cell.last_ts ? std::max(p.ts, *cell.last_ts) : p.ts, {}, visit_gap_s_);
    const std::time_t t = static_cast<std::time_t>(std::floor(p.ts));
    std::tm local{};
    // The position is already counted in its cell; a time that cannot be converted only leaves the
    // day and block tallies untouched.
    if (localtime_r(&t, &local) == nullptr) return;
    // The year is part of the key, so the same day of two years counts twice.
    days_.insert({local.tm_year, local.tm_yday});
    for (std::size_t i = 0; i < BLOCKS.size(); ++i) {
      // Blocks are half-open: 10:00 belongs to midday, not morning.
      if (local.tm_hour >= BLOCKS[i].from_hour && local.tm_hour < BLOCKS[i].to_hour) {
        ++block_samples_[i];
        break;
      }
    }
  }

  // Passes per cell, sorted.
  std::vector<std::int64_t> passes() const {
    std::vector<std::int64_t> counts;
    counts.reserve(cells_.size());
    for (const auto& [cell, count] : cells_) counts.push_back(count.passes());
    std::sort(counts.begin(), counts.end());
    return counts;
  }

  void time_of_day(Readiness& r) const {
    r.days = static_cast<std::int64_t>(days_.size());
    for (std::size_t i = 0; i < BLOCKS.size(); ++i) {
      // Empty blocks are left out, so judge() can take the size of time_blocks as the number of
      // blocks sampled.
      if (block_samples_[i] > 0) r.time_blocks.emplace_back(std::string(BLOCKS[i].label), block_samples_[i]);
    }
  }

 private:
  double ref_lat_, ref_lon_, per_lon_, cell_size_, visit_gap_s_;
  std::map<std::pair<std::int64_t, std::int64_t>, analysis::PassCount> cells_;
  std::set<std::pair<int, int>> days_;
  std::array<std::int64_t, BLOCKS.size()> block_samples_{};
};

// Needs the counts, blocks, areas and span to be filled first. The comparisons are strict, so 10
// settled of 20 cells or a span of exactly 48 hours is enough. Too few areas adds a missing item,
// which keeps ready() false, but has no matching advice.
void judge(Readiness& r) {
  const bool unsettled = r.settled_fraction() < SETTLED_SHARE;
  const bool few_blocks = r.time_blocks.size() < MIN_BLOCKS;
  const bool short_span = r.span_hours < SPAN_NEEDED_H;
  if (unsettled) {
    r.missing.push_back("only " + std::to_string(r.settled) + " of " + std::to_string(r.cells) +
                        " cells have 3+ passes — keep mowing the same ground");
  }
  if (few_blocks) {
    std::vector<std::string> labels;
    for (const auto& [label, n] : r.time_blocks) labels.push_back(label);
    // Alphabetical, not by the clock: evening comes before morning.
    std::sort(labels.begin(), labels.end());
    std::string seen;
    for (const std::string& label : labels) seen += (seen.empty() ? "" : ", ") + label;
    r.missing.push_back("sampled in " + std::to_string(r.time_blocks.size()) + " time-of-day block(s) (" +
                        (seen.empty() ? "none" : seen) + "); need 3+ so satellite geometry varies");
  }
  if (short_span) {
    r.missing.push_back("spans " + num_text::fixed(r.span_hours, 1) +
                        "h; the constellation repeats every 23h56m, so this is close to a single sky");
  }
  if (r.areas.size() < MIN_AREAS) {
    r.missing.push_back(std::to_string(r.areas.size()) +
                        " plan area(s) recorded; need 3+ with different stripe angles to separate heading from "
                        "location");
  }
  if (unsettled) {
    r.advice.push_back(
        "Most of your yard has been driven once or twice. Run it over the same ground a few more times — three "
        "separate visits is where a bad patch stops looking like bad luck.");
  }
  if (few_blocks) {
    r.advice.push_back(
        "It has only run at similar times of day. The satellites overhead shift as the day goes on, so a job at a "
        "different hour shows whether a weak spot is the place or just the sky at the time.");
  }
  if (short_span) {
    r.advice.push_back("Only " + num_text::fixed(r.span_hours, 0) +
                       " hours of recording so far. The GPS constellation comes back around about every 24 hours, so "
                       "another day or two separates a real problem spot from one unlucky pass.");
  }
}

// Longer text is returned whole, so a wide count shifts its line and is never cut.
std::string right(const std::string& text, std::size_t width) {
  return text.size() >= width ? text : std::string(width - text.size(), ' ') + text;
}
std::string left(const std::string& text, std::size_t width) {
  return text.size() >= width ? text : text + std::string(width - text.size(), ' ');
}

}  // namespace

// total_samples and visit_histogram stay out of the JSON; the text report shows them.
Json Readiness::to_json() const {
  Json blocks = Json::object();
  for (const auto& [label, n] : time_blocks) blocks[label] = n;
  return Json{{"cells", cells},
              {"settled", settled},
              {"settledFraction", settled_fraction()},
              {"medianVisits", median_visits},
              {"timeBlocks", blocks},
              {"areas", areas},
              {"days", days},
              {"spanHours", span_hours},
              {"ready", ready()},
              {"missing", missing},
              {"advice", advice}};
}

Readiness assess(const PositionScan& scan, double cell_size, double visit_gap_s, std::vector<std::int64_t> areas) {
  // Checked before Tally divides by it.
  analysis::detail::check_cell_size(cell_size);
  std::sort(areas.begin(), areas.end());
  Readiness r;
  r.areas = std::move(areas);
  double ref_lat = 0, ref_lon = 0, oldest = 0, newest = 0;
  scan([&](double lat, double lon, double ts) {
    if (!usable(lat, lon, ts)) return;
    // The first usable position seeds all four extremes; without that the starting zeros would
    // take part, and zero would win as the oldest time.
    const bool first = r.total_samples++ == 0;
    ref_lat = first ? lat : std::min(ref_lat, lat);
    ref_lon = first ? lon : std::min(ref_lon, lon);
    oldest = first ? ts : std::min(oldest, ts);
    newest = first ? ts : std::max(newest, ts);
  });
  // Returns before the median, which would index an empty vector. The missing item keeps ready()
  // false.
  if (r.total_samples == 0) {
    r.missing = {"no positioned samples yet"};
    r.advice = {"Nothing has been recorded from a job yet. Run the robot and this fills in as it works."};
    return r;
  }
  Tally tally(ref_lat, ref_lon, cell_size, visit_gap_s);
  // Uses the same filter as the first run. The scan must repeat the same positions, as the origin
  // and the sample count come from that run.
  scan([&](double lat, double lon, double ts) {
    if (usable(lat, lon, ts)) tally.add({lat, lon, ts});
  });
  const std::vector<std::int64_t> counts = tally.passes();
  const std::size_t n = counts.size();
  r.cells = static_cast<std::int64_t>(n);
  // The counts come sorted. For 1, 2, 4 the median is 2; for 1, 2, 4, 5 it is (2 + 4) / 2 = 3.
  r.median_visits = n % 2 == 1 ? static_cast<double>(counts[n / 2])
                               : (static_cast<double>(counts[n / 2 - 1]) + static_cast<double>(counts[n / 2])) / 2.0;
  for (std::int64_t c : counts) {
    ++r.visit_histogram[c];
    if (c >= analysis::SETTLED_VISITS) ++r.settled;
  }
  tally.time_of_day(r);
  r.span_hours = (newest - oldest) / 3600.0;
  judge(r);
  return r;
}

Readiness assess(const sqlite::Rows& rows, double cell_size, double visit_gap_s, std::vector<std::int64_t> areas) {
  const row_columns::Column lat(rows, "latitude"), lon(rows, "longitude"), ts(rows, "ts");
  std::vector<Point> points;
  points.reserve(rows.size());
  for (const sqlite::Row& row : rows) {
    std::optional<double> la = lat.real(row), lo = lon.real(row), t = ts.real(row);
    // Only finite times are sorted: a NaN has no place in an order.
    if (la && lo && t && usable(*la, *lo, *t)) points.push_back({*la, *lo, *t});
  }
  // Meets the time order a scan promises; rows with equal times keep their order.
  std::stable_sort(points.begin(), points.end(), [](const Point& a, const Point& b) { return a.ts < b.ts; });
  // The lambda borrows `points`; both runs finish before this returns, so the vector outlives
  // them.
  return assess(
      [&points](const PositionFn& each) {
        for (const Point& p : points) each(p.lat, p.lon, p.ts);
      },
      cell_size, visit_gap_s, std::move(areas));
}

std::string format_report(const Readiness& r) {
  std::vector<std::string> lines = {RULE, "READINESS — can this data support a conclusion yet?", RULE};
  std::string ids;
  for (std::int64_t id : r.areas) ids += (ids.empty() ? "" : ", ") + std::to_string(id);
  lines.push_back("Positioned samples   " + num_text::grouped(r.total_samples));
  lines.push_back("Spans                " + num_text::fixed(r.span_hours, 1) + " hours across " +
                  std::to_string(r.days) + " day(s)");
  lines.push_back("Plan areas           " + (ids.empty() ? std::string("unknown") : ids));
  lines.push_back("");
  lines.push_back("INDEPENDENT PASSES PER CELL  (the real sample size)");
  lines.push_back(THIN_RULE);
  lines.push_back("  cells            " + std::to_string(r.cells));
  lines.push_back("  median passes    " + num_text::real_to_text(r.median_visits));
  lines.push_back("  settled (3+)     " + std::to_string(r.settled) + "  (" +
                  num_text::fixed(r.settled_fraction() * 100.0, 0) + "%)");
  // The map gives the pass counts in ascending order. The bar stops at 40 marks, so 120 cells
  // print as 120 but draw 40; "pass" gets two spaces to line up with "passes".
  for (const auto& [passes, cells] : r.visit_histogram) {
    lines.push_back("    " + right(std::to_string(passes), 3) + " pass" + (passes > 1 ? "es" : "  ") + "  " +
                    right(std::to_string(cells), 5) + " cells  " +
                    std::string(static_cast<std::size_t>(std::min<std::int64_t>(cells, 40)), '#'));
  }
  lines.push_back("");
  lines.push_back("TIME OF DAY  (satellite geometry repeats every 23h56m)");
  lines.push_back(THIN_RULE);
  // Walks the fixed blocks and not time_blocks, so a block with no samples still gets its line,
  // marked with a dash.
  for (const Block& block : BLOCKS) {
    std::int64_t n = 0;
    for (const auto& [label, count] : r.time_blocks) {
      if (label == block.label) n = count;
    }
    lines.push_back("  " + left(std::string(block.label), 16) + " " + (n > 0 ? "yes" : " - ") + "  " +
                    right(num_text::grouped(n), 7) + " samples");
  }
  lines.push_back("");
  if (r.ready()) {
    lines.push_back("VERDICT: enough coverage to draw conclusions about places.");
  } else {
    lines.push_back("VERDICT: not yet. Still missing:");
    for (const std::string& item : r.missing) lines.push_back("  - " + item);
  }
  lines.push_back(RULE);
  std::string text;
  // Newlines go between lines only, so the text does not end in one.
  for (std::size_t i = 0; i < lines.size(); ++i) text += (i ? "\n" : "") + lines[i];
  return text;
}

}  // namespace corvale::readiness
