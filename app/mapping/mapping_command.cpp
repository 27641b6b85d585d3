/*
 * Builds a map page for a chosen range of dates, writes it to a file and prints a short report.
 * The range is resolved once and then bounds the view, sets the page's window and labels the
 * report, so the three agree. The report comes after the write, so a failed build or write prints
 * none of it.
 */
#include "app/mapping/mapping_command.h"

#include "app/base/atomic_file.h"
#include "app/base/num_text.h"
#include "app/insight/daterange.h"

namespace corvale::mapping {
namespace {

View view_of(const MapOptions& options, const daterange::Range& range) {
  View view;
  view.db = options.db;
  view.serial = options.serial;
  view.session = options.session;
  view.since = range.since;
  view.until = range.until;
  view.cell_size = options.cell_size;
  view.min_samples = options.min_samples;
  view.path_points = options.path_points;
  view.title = options.title;
  return view;
}

void report(std::ostream& out, const MapOptions& options, std::size_t bytes, const BuildSummary& summary,
            const std::string& label) {
  // The size is in units of 1024 bytes without decimals: 1536000 bytes print as 1500 KB.
  out << "Wrote " << options.out << " (" << num_text::fixed(static_cast<double>(bytes) / 1024.0, 0)
      << " KB, self-contained)\n";
  out << "  " << summary.cells << " cells from " << num_text::grouped(summary.samples) << " samples (" << label
      << ")\n";
  if (summary.skipped > 0) {
    out << "  " << summary.skipped << " cells omitted (under " << options.min_samples << " samples)\n";
  }
  // `worst` is absent when no cell can be named; a degraded fraction of 0.25 prints as 25%.
  if (summary.worst) {
    out << "  worst cell " << num_text::fixed(100.0 * summary.worst->degraded_fraction(), 0) << "% degraded\n";
  } else {
    out << "  no RTK degradation recorded — try the other metrics in the viewer\n";
  }
  out << "\nOpen it:  xdg-open " << options.out << "\n";
}

}  // namespace

// Copies the views, not the text they point to.
std::vector<std::string_view> daterange_presets() { return {daterange::PRESETS.begin(), daterange::PRESETS.end()}; }

int cmd_map(const MapOptions& options, Pipeline& pipeline, const PageRenderer& renderer, std::ostream& out,
            std::ostream& err) {
  daterange::Range range = daterange::resolve(daterange::Request{
      .preset = options.range,
      .first_day = options.from,
      .last_day = options.to,
      .start_time = options.from_time,
      .end_time = options.to_time,
  });
  Window window{range.since, range.until, range.label, {}};
  PageOptions page_options;
  page_options.window = window;
  try {
    // The page is complete in memory before the file is touched, so a build that throws leaves an
    // earlier map in place.
    auto [page, summary] = build_map_html(pipeline, renderer, view_of(options, range), page_options);
    atomic_file::write(options.out, page);
    report(out, options, page.size(), summary, range.label);
    return 0;
  } catch (const NoDataYet& error) {
    err << error.what() << "\n";
  } catch (const MissingRecording& error) {
    err << error.what() << "\n";
  } catch (const FileError& error) {
    err << "Could not write the map: " << error.what() << "\n";
  }
  // Reached only after one of the errors above was printed; exceptions of other types go on to the
  // caller.
  return 1;
}

}  // namespace corvale::mapping
