// The closing figures every benchmark prints, the same way: our figure beside the bare baseline
// of the same work and their ratio, one line each, the labels in one column. run_benchmarks() is
// the main of a benchmark on Google Benchmark (its options, --benchmark_filter and the rest, come
// from the command line), printing the table its runs left; print_rounds() is the line of a
// benchmark that times interleaved rounds itself, print_rounds_ratio() the ratio of two such.
// Header-only, for benchmarks only.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "bench/child_process.h"

namespace corvale::bench {

// printf into a string, for the notes after a figure.
[[gnu::format(printf, 1, 2)]] inline std::string text(const char* layout, ...) {
  char line[256];
  std::va_list args;
  va_start(args, layout);
  std::vsnprintf(line, sizeof line, layout, args);
  va_end(args);
  return line;
}

// One line of the table: a label, a figure in its unit with a note after it; without a value,
// the label alone (a heading, a detail under the line before).
struct Line {
  Line(std::string label) : label(std::move(label)) {}  // implicit, so a heading reads as its text
  Line(std::string label, double value, std::string unit = "", int decimals = 0, std::string note = "")
      : label(std::move(label)), value(value), unit(std::move(unit)), decimals(decimals), note(std::move(note)) {}

  std::string label;
  std::optional<double> value;
  std::string unit;
  int decimals = 0;
  std::string note;
};

// Our figure over the other; 0 when the other was not measured.
inline Line ratio_line(std::string label, double ours, double other, int decimals = 2) {
  return {std::move(label), other > 0 ? ours / other : 0.0, "", decimals};
}

// Lines printed together, only when `measured` (a filter that left out one of its benchmarks
// leaves the group unprinted rather than a ratio over nothing).
struct Group {
  bool measured = false;
  std::vector<Line> lines;
};

inline void print_table(const std::vector<Group>& groups) {
  std::size_t width = 0;
  for (const Group& group : groups) {
    for (const Line& line : group.lines) {
      if (line.value) width = std::max(width, line.label.size());
    }
  }
  for (const Group& group : groups) {
    if (!group.measured) continue;
    for (const Line& line : group.lines) {
      if (!line.value) {
        std::printf("%s\n", line.label.c_str());
        continue;
      }
      std::string row = text("%-*s %12.*f", static_cast<int>(width), line.label.c_str(), line.decimals, *line.value);
      if (!line.unit.empty()) row += " " + line.unit;
      if (!line.note.empty()) row += "  " + line.note;
      std::printf("%s\n", row.c_str());
    }
  }
}

// Runs the benchmarks the command line selects through `reporter` (the console's when null),
// then prints the table `figures` makes of what they left.
inline int run_benchmarks(int argc, char** argv, const std::function<std::vector<Group>()>& figures,
                          benchmark::BenchmarkReporter* reporter = nullptr) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks(reporter);
  benchmark::Shutdown();
  print_table(figures());
  return 0;
}

// The line of a figure timed in rounds: its least and median time, its peak memory when it
// was measured, the bare baseline's median and the ratio of the medians.
inline void print_rounds(const char* name, const Figure& ours, const Figure& bare) {
  const std::string peak = ours.peak_mb() > 0 ? text("  peak %7.1f MB", ours.peak_mb()) : "";
  std::printf("%-22s min %7.3f s  median %7.3f s%s   bare median %7.3f s   ratio %6.3fx\n", name, ours.min_s(),
              ours.median_s(), peak.c_str(), bare.median_s(), ratio(ours, bare));
}

// The ratio of two figures timed in rounds, under their lines.
inline void print_rounds_ratio(const char* name, const Figure& ours, const Figure& other) {
  std::printf("%-22s %6.3fx\n", name, ratio(ours, other));
}

}  // namespace corvale::bench
