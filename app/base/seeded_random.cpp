#include "app/base/seeded_random.h"

namespace corvale::seeded_random {

double Random::unit() { return static_cast<double>(engine_() >> 11) * 0x1.0p-53; }

double Random::uniform(double low, double high) { return low + (high - low) * unit(); }

std::int64_t Random::integer(std::int64_t low, std::int64_t high) {
  std::uint64_t span = static_cast<std::uint64_t>(high) - static_cast<std::uint64_t>(low) + 1;
  if (span == 0) return static_cast<std::int64_t>(engine_());  // the whole 64-bit range
  // Outputs below 2^64 mod span would make the low remainders likelier: draw again.
  std::uint64_t threshold = (0 - span) % span;
  std::uint64_t draw = engine_();
  while (draw < threshold) draw = engine_();
  return static_cast<std::int64_t>(static_cast<std::uint64_t>(low) + draw % span);
}

}  // namespace corvale::seeded_random
