// Thinning of the driven path for drawing: Douglas-Peucker to a distance tolerance, in
// fixed-size chunks so a season of points costs linear passes, with a pen-up (an absent
// entry) wherever consecutive points jump further than PATH_BREAK_M. The point budget is
// soft: the tolerance is loosened up to MAX_SIMPLIFY_M, never past it. Pure functions,
// safe from any thread; nothing fails.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "analysis/local_frame.h"

namespace corvale::simplify {

using Point = analysis::EastNorth;
// A thinned path: points, with std::nullopt at every break between strokes.
using Path = std::vector<std::optional<Point>>;

inline constexpr double PATH_BREAK_M = 4.0;
inline constexpr double PATH_SIMPLIFY_M = 0.5;
inline constexpr std::size_t CHUNK = 1500;
inline constexpr int ATTEMPTS = 6;
inline constexpr double COARSEN = 1.6;
inline constexpr double MAX_SIMPLIFY_M = 1.0;
inline constexpr std::int64_t POINT_BUDGET = 120000;

// Indices of the points Douglas-Peucker keeps at `tolerance`, ascending. Runs of at most
// two points keep every index. Iterative, so a long run cannot exhaust the call stack.
std::vector<std::size_t> dp_indices(std::span<const Point> run, double tolerance);

// One continuous run simplified chunk by chunk; neighbouring chunks share their boundary
// point, which appears once in the result.
std::vector<Point> simplify_run(std::span<const Point> run, double tolerance);

// The path thinned to about `target` points (at least POINT_BUDGET are allowed), with a
// break wherever a step exceeds PATH_BREAK_M. Never begins with a break nor holds two in a
// row; empty for an empty path.
Path thin_path(std::span<const Point> full, std::int64_t target);

}  // namespace corvale::simplify
