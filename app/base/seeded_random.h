// Reproducible pseudo-random draws for generated test data. The engine is
// std::mt19937_64, whose output the C++ standard fixes, and every distribution is written
// here rather than taken from the standard library (whose distributions differ between
// implementations), so one seed gives the same draws with every compiler and library.
// One object per thread; not safe to share.
#pragma once

#include <cstdint>
#include <random>

namespace corvale::seeded_random {

class Random {
 public:
  explicit Random(std::uint64_t seed) : engine_(seed) {}

  // A real in [0, 1) with 53 random bits: one engine output.
  double unit();
  // A real in [low, high): low + (high - low) * unit().
  double uniform(double low, double high);
  // A whole number from low to high, both included, without modulo bias; one engine
  // output, more only when one must be rejected. Requires low <= high.
  std::int64_t integer(std::int64_t low, std::int64_t high);

 private:
  std::mt19937_64 engine_;
};

}  // namespace corvale::seeded_random
