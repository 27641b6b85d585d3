// Hand-made cells for the tests of the grid's readers: `good` of `samples` fixed, the rest bad.
#pragma once

#include <cstdint>

#include "analysis/grid_types.h"

namespace analysis::testing {

inline Cell make_cell(std::int64_t ix, std::int64_t iy, std::int64_t samples, std::int64_t good,
                      std::int64_t visits = 3, double size = 2.0) {
  Cell c;
  c.ix = ix;
  c.iy = iy;
  c.size = size;
  c.samples = samples;
  c.good = good;
  c.bad = samples - good;
  c.visits = visits;
  return c;
}

}  // namespace analysis::testing
