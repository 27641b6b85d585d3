// Seeded mutations of byte strings for the bounded fuzz loops that run as ordinary tests:
// bit flips, random and JSON-shaped insertions, deletions, duplications, truncation and
// splicing of two inputs. One seed gives the same inputs everywhere, so a failure names the
// seed and iteration that reproduce it. One object per thread; not safe to share.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "app/base/seeded_random.h"

namespace corvale::testing {

class Mutator {
 public:
  explicit Mutator(std::uint64_t seed) : random_(seed) {}

  // `input` after one to `edits` random edits.
  std::string mutate(std::string input, int edits = 4);
  // One entry of `corpus`, sometimes spliced with another, then mutated.
  std::string mutate_one_of(const std::vector<std::string>& corpus, int edits = 4);
  // A whole number from 0 to n - 1.
  std::size_t below(std::size_t n) {
    return static_cast<std::size_t>(random_.integer(0, static_cast<std::int64_t>(n) - 1));
  }
  // True with probability p.
  bool chance(double p) { return random_.unit() < p; }

 private:
  seeded_random::Random random_;
};

}  // namespace corvale::testing
