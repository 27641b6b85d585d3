/*
 * Builds the report as a list of lines and joins them at the end. The header is written for any
 * grid; after it the report stops early for a grid without cells or without degraded cells, and
 * otherwise continues with the table of worst areas. All three endings close with the heavy rule.
 * The column titles and the rows are padded by separate functions whose widths have to agree.
 */
#include "analysis/report.h"

#include <algorithm>
#include <string_view>
#include <vector>

#include "analysis/grid_rules.h"
#include "app/base/num_text.h"

namespace analysis {
namespace {

using corvale::num_text::fixed;
using corvale::num_text::general;

const std::string HEAVY_RULE(62, '=');
const std::string LIGHT_RULE(62, '-');

// Pads but never cuts: text longer than the width comes out whole and pushes the later columns to
// the right.
std::string left(std::string_view text, std::size_t width) {
  std::string out(text);
  if (out.size() < width) out.append(width - out.size(), ' ');
  return out;
}

std::string right(std::string_view text, std::size_t width) {
  std::string out;
  if (text.size() < width) out.assign(width - text.size(), ' ');
  out += text;
  return out;
}

std::string count(std::int64_t n) { return std::to_string(n); }

// One decimal and no percent sign, which the callers add: 0.125 becomes 12.5.
std::string percent(double fraction) { return fixed(100.0 * fraction, 1); }

void add_header(std::vector<std::string>& lines, const RtkMap& map) {
  std::string cells = count(static_cast<std::int64_t>(map.cells.size()));
  lines.insert(lines.end(), {HEAVY_RULE, "RTK COVERAGE", HEAVY_RULE});
  lines.push_back("Positioned samples   " + count(map.total_samples));
  lines.push_back("Grid cells           " + cells + " at " + general(map.cell_size) + " m");
  lines.push_back("Independent passes   median " + general(map.median_visits()) + " per cell (" +
                  count(static_cast<std::int64_t>(map.settled_cells().size())) + " of " + cells + " cells at " +
                  count(SETTLED_VISITS) + "+)");
  // Left out when nothing was skipped, so the header is one line shorter for such a grid.
  if (map.skipped_low_count != 0) {
    lines.push_back("Cells ignored        " + count(map.skipped_low_count) + " (too few samples to judge)");
  }
}

// The widths mirror cell_row: 9 for "degraded" is 8 for the number plus its percent sign, and 6
// for "passes" is 5 for the count plus the "?" or space. Change both functions together.
std::string column_header() {
  return "  " + left("local x,y", 16) + " " + right("degraded", 9) + "  " + right("passes", 6) + "  " +
         right("samples", 7) + "  severity";
}

std::string cell_row(const Cell& cell) {
  std::string position = fixed(cell.x(), 1) + ", " + fixed(cell.y(), 1);
  // The mark takes one character either way, so rows with and without "?" stay aligned.
  return "  " + left(position, 16) + " " + right(percent(cell.degraded_fraction()), 8) + "%  " +
         right(count(cell.visits), 5) + (cell.provisional() ? "?" : " ") + "  " + right(count(cell.samples), 7) + "  " +
         std::string(cell.severity());
}

void add_worst_areas(std::vector<std::string>& lines, const RtkMap& map, std::int64_t top) {
  std::vector<Cell> degraded = map.degraded_cells();
  // A negative top is raised to 0 before the cast; cast directly it would turn into a huge
  // unsigned number and list every cell.
  std::size_t shown = std::min(degraded.size(), static_cast<std::size_t>(std::max<std::int64_t>(top, 0)));
  lines.push_back("WORST AREAS (showing " + count(static_cast<std::int64_t>(shown)) + " of " +
                  count(static_cast<std::int64_t>(degraded.size())) + ")");
  lines.push_back(LIGHT_RULE);
  lines.push_back(column_header());
  for (std::size_t i = 0; i < shown; ++i) lines.push_back(cell_row(degraded[i]));
  lines.push_back("");
  // Looks at all kept cells, not only the rows listed, so the legend can appear when none of the
  // rows above carries the mark.
  if (!map.provisional_cells().empty()) {
    lines.push_back("  ? = provisional: fewer than " + count(SETTLED_VISITS) +
                    " independent passes. One traverse cannot");
    lines.push_back("      separate a fixed obstruction from a momentary satellite geometry, no");
    lines.push_back("      matter how many samples it holds. Run `readiness` for the gaps.");
    lines.push_back("");
  }
  lines.push_back("Coordinates are metres in the robot's local frame (+X West, +Y North).");
  lines.push_back("Export with --geojson and a GPS reference to overlay them on the map.");
  lines.push_back(HEAVY_RULE);
}

std::string join(const std::vector<std::string>& lines) {
  std::string out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    // The separator goes before each line but the first, which keeps the text free of a trailing
    // line feed.
    if (i > 0) out += '\n';
    out += lines[i];
  }
  return out;
}

}  // namespace

std::string format_rtk_report(const RtkMap& map, std::int64_t top) {
  std::vector<std::string> lines;
  add_header(lines, map);
  // Returns before the overall share, which would read 0.0% with no samples behind it.
  if (map.cells.empty()) {
    lines.insert(lines.end(), {"", "No cells to report. Record a session while the robot is mowing.", HEAVY_RULE});
    return join(lines);
  }
  // Covers the kept cells only, while the header's positioned samples include those of skipped
  // cells, so the two figures can rest on different counts.
  lines.push_back("Good fix overall     " + percent(map.overall_good_fraction()) + "%");
  lines.push_back("");
  // Reached only with at least one cell, so an empty list here means every kept cell has a good
  // fraction of 1.0.
  if (map.degraded_cells().empty()) {
    lines.insert(lines.end(), {"No degraded areas found \u2014 RTK held a fix everywhere it traveled.", HEAVY_RULE});
    return join(lines);
  }
  add_worst_areas(lines, map, top);
  return join(lines);
}

}  // namespace analysis
