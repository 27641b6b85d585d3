// The rules every coverage grid builder applies identically: the module constants, the fix
// class of a status code, the cell key of a position, the overlap of a span with known outages
// and the count of independent passes over a cell. Pure functions, safe from any thread;
// cell_key throws AnalysisError for a position that has no cell.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>

namespace analysis {

// Fix-quality codes of a good sample (RTK fixed) and of a marginal one (RTK float); every
// other code, listed or not, is bad.
inline constexpr std::array<std::int64_t, 1> GOOD_FIX{4};
inline constexpr std::array<std::int64_t, 1> MARGINAL_FIX{5};
// A cell crossed on fewer independent passes than this is provisional.
inline constexpr std::int64_t SETTLED_VISITS = 3;
// The gap between two samples of one cell that starts a new pass.
inline constexpr double VISIT_GAP_S = 60.0;
// Metres per degree of latitude of the local east/north frame.
inline constexpr double METRES_PER_DEGREE_LAT = 111320.0;

enum class FixClass { good, marginal, bad };

FixClass fix_class(std::int64_t status);

struct CellKey {
  std::int64_t ix = 0;
  std::int64_t iy = 0;
  bool operator==(const CellKey&) const = default;
};

// (floor(x / size), floor(y / size)): a cell is closed at its low edge and open at its high
// edge. A quotient that is not finite or does not fit 64 bits has no cell and throws, so a
// bad coordinate or a zero cell size never turns into an undefined integer.
CellKey cell_key(double x, double y, double cell_size);

// A time the host lost (asleep or disconnected), seconds since the epoch.
struct Outage {
  double start = 0.0;
  double end = 0.0;
  bool operator==(const Outage&) const = default;
};

// Seconds of [start, end] inside the outages. Outages are not merged: time shared by two
// overlapping outages counts once for each, so every builder subtracts the same amount.
double outage_overlap(double start, double end, std::span<const Outage> outages);

// Independent passes in a cell's sample times (any order): 1, plus 1 for every neighbour gap
// that is still longer than `gap` once outage time is taken out. No times count as one pass.
// A time that is not finite throws AnalysisError.
std::int64_t count_visits(std::span<const double> times, double gap, std::span<const Outage> outages = {});

// count_visits kept up as a cell's times arrive in non-decreasing order, so a builder holds
// two numbers per cell instead of every time. visits is 0 until the first time.
struct PassCount {
  std::int64_t visits = 0;
  std::optional<double> last_ts;

  // Counts `t`, which must not be older than last_ts (the caller checks).
  void add(double t, std::span<const Outage> outages, double gap) {
    if (!last_ts) {
      visits = 1;
    } else if ((t - *last_ts) - outage_overlap(*last_ts, t, outages) > gap) {
      ++visits;
    }
    last_ts = t;
  }
  // The pass count as count_visits gives it: a cell without times counts once.
  std::int64_t passes() const { return visits == 0 ? 1 : visits; }
};

namespace detail {
// Throws AnalysisError unless the cell size is a finite number of metres above zero.
void check_cell_size(double cell_size);
// Throws AnalysisError for a sample time that is not finite: it would poison every gap of its
// cell and the order the pass count sorts by.
void check_time(double ts);
}  // namespace detail

}  // namespace analysis
