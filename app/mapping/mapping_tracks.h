// The driven paths of one map view, a thinned track per robot in the order the robots first
// came. Robots that record at the same time take turns row by row in time order; one track over
// all of them would jump between yards at every row and keep each point as a stroke of its own.
// The path is every robot's thinned path at one tolerance, the first that keeps the whole within
// the soft budget (as one track chooses its own), joined by breaks. The tracks share a budget,
// the largest point_cap the owner will ask: where the robots' settled points together pass it,
// the whole can never be drawn at that tolerance again, so every track spends it, robots that
// come later too. Not synchronised: one owner adds and reads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/insight/simplify.h"

namespace corvale::mapping {

class RobotTracks {
 public:
  struct Robot {
    std::string serial;  // "" for rows without one
    simplify::ThinnedTrack track;
  };

  explicit RobotTracks(std::size_t budget = simplify::NO_BUDGET) : budget_(budget) {}
  // Throws ValueError for two tracks of one robot; each track must have been made or restored
  // with `budget` (std::logic_error otherwise).
  static RobotTracks restore(std::vector<Robot> robots, std::size_t budget = simplify::NO_BUDGET);

  void add(std::string_view serial, const simplify::Point& point);
  // Throws std::logic_error when point_cap(target) passes the budget.
  simplify::Path path(std::int64_t target) const;
  const std::vector<Robot>& robots() const { return robots_; }
  std::size_t budget() const { return budget_; }

 private:
  simplify::ThinnedTrack& track_of(std::string_view serial);
  void spend_over_budget();

  std::size_t budget_;
  std::vector<Robot> robots_;
  std::size_t last_ = 0;  // the robot of the last point added
};

}  // namespace corvale::mapping
