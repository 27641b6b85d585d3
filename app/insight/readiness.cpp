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

std::vector<Point> positioned(const sqlite::Rows& rows) {
  const row_columns::Column lat(rows, "latitude"), lon(rows, "longitude"), ts(rows, "ts");
  std::vector<Point> points;
  points.reserve(rows.size());
  for (const sqlite::Row& row : rows) {
    std::optional<double> la = lat.real(row), lo = lon.real(row), t = ts.real(row);
    // A position needs both coordinates; a half one is no evidence.
    if (!la || !lo || !t || !std::isfinite(*la) || !std::isfinite(*lo) || !std::isfinite(*t)) continue;
    points.push_back({*la, *lo, *t});
  }
  return points;
}

// Passes per cell, counted over each cell's sample times.
std::vector<std::int64_t> passes_per_cell(const std::vector<Point>& points, double cell_size, double visit_gap_s) {
  double ref_lat = points.front().lat, ref_lon = points.front().lon;
  for (const Point& p : points) {
    ref_lat = std::min(ref_lat, p.lat);
    ref_lon = std::min(ref_lon, p.lon);
  }
  const double per_lon = METRES_PER_DEGREE * std::cos(ref_lat * M_PI / 180.0);
  std::map<std::pair<std::int64_t, std::int64_t>, std::vector<double>> cells;
  for (const Point& p : points) {
    const double east = (p.lon - ref_lon) * per_lon;
    const double north = (p.lat - ref_lat) * METRES_PER_DEGREE;
    cells[{static_cast<std::int64_t>(std::floor(east / cell_size)),
           static_cast<std::int64_t>(std::floor(north / cell_size))}]
        .push_back(p.ts);
  }
  std::vector<std::int64_t> counts;
  counts.reserve(cells.size());
  for (const auto& [cell, times] : cells) counts.push_back(analysis::count_visits(times, visit_gap_s));
  std::sort(counts.begin(), counts.end());
  return counts;
}

void time_of_day(Readiness& r, const std::vector<Point>& points) {
  std::array<std::int64_t, BLOCKS.size()> samples{};
  std::set<std::pair<int, int>> days;
  for (const Point& p : points) {
    const std::time_t t = static_cast<std::time_t>(std::floor(p.ts));
    std::tm local{};
    if (localtime_r(&t, &local) == nullptr) continue;
    days.insert({local.tm_year, local.tm_yday});
    for (std::size_t i = 0; i < BLOCKS.size(); ++i) {
      if (local.tm_hour >= BLOCKS[i].from_hour && local.tm_hour < BLOCKS[i].to_hour) {
        ++samples[i];
        break;
      }
    }
  }
  r.days = static_cast<std::int64_t>(days.size());
  for (std::size_t i = 0; i < BLOCKS.size(); ++i) {
    if (samples[i] > 0) r.time_blocks.emplace_back(std::string(BLOCKS[i].label), samples[i]);
  }
}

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

std::string right(const std::string& text, std::size_t width) {
  return text.size() >= width ? text : std::string(width - text.size(), ' ') + text;
}
std::string left(const std::string& text, std::size_t width) {
  return text.size() >= width ? text : text + std::string(width - text.size(), ' ');
}

}  // namespace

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

Readiness assess(const sqlite::Rows& rows, double cell_size, double visit_gap_s, std::vector<std::int64_t> areas) {
  analysis::detail::check_cell_size(cell_size);
  std::sort(areas.begin(), areas.end());
  Readiness r;
  r.areas = std::move(areas);
  const std::vector<Point> points = positioned(rows);
  if (points.empty()) {
    r.missing = {"no positioned samples yet"};
    r.advice = {"Nothing has been recorded from a job yet. Run the robot and this fills in as it works."};
    return r;
  }
  const std::vector<std::int64_t> counts = passes_per_cell(points, cell_size, visit_gap_s);
  const std::size_t n = counts.size();
  r.cells = static_cast<std::int64_t>(n);
  r.median_visits = n % 2 == 1 ? static_cast<double>(counts[n / 2])
                               : (static_cast<double>(counts[n / 2 - 1]) + static_cast<double>(counts[n / 2])) / 2.0;
  for (std::int64_t c : counts) {
    ++r.visit_histogram[c];
    if (c >= analysis::SETTLED_VISITS) ++r.settled;
  }
  time_of_day(r, points);
  double oldest = points.front().ts, newest = points.front().ts;
  for (const Point& p : points) {
    oldest = std::min(oldest, p.ts);
    newest = std::max(newest, p.ts);
  }
  r.span_hours = (newest - oldest) / 3600.0;
  r.total_samples = static_cast<std::int64_t>(points.size());
  judge(r);
  return r;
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
  for (const auto& [passes, cells] : r.visit_histogram) {
    lines.push_back("    " + right(std::to_string(passes), 3) + " pass" + (passes > 1 ? "es" : "  ") + "  " +
                    right(std::to_string(cells), 5) + " cells  " +
                    std::string(static_cast<std::size_t>(std::min<std::int64_t>(cells, 40)), '#'));
  }
  lines.push_back("");
  lines.push_back("TIME OF DAY  (satellite geometry repeats every 23h56m)");
  lines.push_back(THIN_RULE);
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
  for (std::size_t i = 0; i < lines.size(); ++i) text += (i ? "\n" : "") + lines[i];
  return text;
}

}  // namespace corvale::readiness
