#include "app/insight/simplify.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace corvale::simplify {
namespace {

// Distance from p to the line through a and b; to a itself when a and b coincide.
double line_distance(const Point& p, const Point& a, const Point& b) {
  double dx = b.east - a.east;
  double dy = b.north - a.north;
  double length = std::hypot(dx, dy);
  if (length == 0.0) return std::hypot(p.east - a.east, p.north - a.north);
  return std::abs(dx * (a.north - p.north) - dy * (a.east - p.east)) / length;
}

double step(const Point& a, const Point& b) { return std::hypot(b.east - a.east, b.north - a.north); }

std::size_t count_points(const Path& path) {
  return static_cast<std::size_t>(std::count_if(path.begin(), path.end(), [](const auto& p) { return p.has_value(); }));
}

// One pass over the whole path at one tolerance.
Path thin_once(std::span<const Point> full, double tolerance) {
  Path out;
  std::vector<Point> run;
  auto flush = [&] {
    for (const Point& p : simplify_run(run, tolerance)) out.emplace_back(p);
  };
  for (std::size_t i = 0; i < full.size(); ++i) {
    if (i > 0 && step(full[i - 1], full[i]) > PATH_BREAK_M) {
      flush();
      if (!out.empty() && out.back().has_value()) out.emplace_back(std::nullopt);
      run.clear();
    }
    run.push_back(full[i]);
  }
  flush();
  return out;
}

}  // namespace

std::vector<std::size_t> dp_indices(std::span<const Point> run, double tolerance) {
  std::size_t n = run.size();
  std::vector<std::size_t> all;
  if (n <= 2) {
    for (std::size_t i = 0; i < n; ++i) all.push_back(i);
    return all;
  }
  std::vector<bool> kept(n, false);
  kept.front() = kept.back() = true;
  std::vector<std::pair<std::size_t, std::size_t>> spans{{0, n - 1}};
  while (!spans.empty()) {
    auto [a, b] = spans.back();
    spans.pop_back();
    double worst_distance = -1.0;
    std::size_t worst = a;
    for (std::size_t i = a + 1; i < b; ++i) {
      double d = line_distance(run[i], run[a], run[b]);
      if (d > worst_distance) {  // strictly greater: the first point wins ties
        worst_distance = d;
        worst = i;
      }
    }
    if (worst == a || worst_distance <= tolerance) continue;
    kept[worst] = true;
    spans.emplace_back(a, worst);
    spans.emplace_back(worst, b);
  }
  for (std::size_t i = 0; i < n; ++i) {
    if (kept[i]) all.push_back(i);
  }
  return all;
}

std::vector<Point> simplify_run(std::span<const Point> run, double tolerance) {
  std::vector<Point> out;
  for (std::size_t start = 0; start < run.size(); start += CHUNK) {
    std::span<const Point> chunk = run.subspan(start, std::min(CHUNK + 1, run.size() - start));
    std::vector<std::size_t> kept = dp_indices(chunk, tolerance);
    bool final_chunk = start + CHUNK >= run.size();
    // The next chunk starts with this one's last point.
    if (!final_chunk && !kept.empty()) kept.pop_back();
    for (std::size_t i : kept) out.push_back(chunk[i]);
  }
  return out;
}

Path thin_path(std::span<const Point> full, std::int64_t target) {
  std::size_t cap = static_cast<std::size_t>(std::max(2 * std::max<std::int64_t>(target, 0), POINT_BUDGET));
  double tolerance = PATH_SIMPLIFY_M;
  Path out;
  for (int attempt = 0; attempt < ATTEMPTS; ++attempt) {
    out = thin_once(full, tolerance);
    if (count_points(out) <= cap || tolerance * COARSEN > MAX_SIMPLIFY_M) break;
    tolerance *= COARSEN;
  }
  return out;
}

}  // namespace corvale::simplify
