// The `map` command: writes the map page of a recording to a file that opens offline and
// reports what went into it. Takes its parsed options and its output streams, so it runs
// the same from the command line and from tests. An all-time run builds or folds the view's
// grid in mapcache/ like the service does, keyed by the --db path it was given.
#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "app/mapping/mapping_page.h"
#include "app/mapping/mapping_pipeline.h"

namespace corvale::mapping {

struct MapOptions {
  std::string db = "corvale.db";
  std::string out = "yarbo-map.html";
  double cell_size = 2.0;
  std::int64_t min_samples = 3;
  std::optional<std::int64_t> session;
  std::optional<std::string> serial;
  std::string title = std::string(DEFAULT_TITLE);
  std::int64_t path_points = 4000;
  std::optional<std::string> range;      // one of daterange_presets()
  std::optional<std::string> from;       // YYYY-MM-DD
  std::optional<std::string> to;         // YYYY-MM-DD
  std::optional<std::string> from_time;  // HH:MM
  std::optional<std::string> to_time;    // HH:MM
};

// The --range choices.
std::vector<std::string_view> daterange_presets();

// Builds the page without live mode, writes it to options.out and prints the report on
// `out`; a missing recording, no data yet or an unwritable file print their message on
// `err` and give 1. Returns the exit status.
int cmd_map(const MapOptions& options, Pipeline& pipeline, const PageRenderer& renderer, std::ostream& out,
            std::ostream& err);

}  // namespace corvale::mapping
