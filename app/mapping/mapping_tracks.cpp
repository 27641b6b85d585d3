#include "app/mapping/mapping_tracks.h"

#include <stdexcept>

#include "app/base/errors.h"

namespace corvale::mapping {

RobotTracks RobotTracks::restore(std::vector<Robot> robots, std::size_t budget) {
  for (std::size_t i = 0; i < robots.size(); ++i) {
    for (std::size_t j = 0; j < i; ++j) {
      if (robots[i].serial == robots[j].serial) throw ValueError("the map holds two tracks of one robot");
    }
  }
  for (const Robot& robot : robots) {
    if (robot.track.budget() != budget) throw std::logic_error("a track of another budget joins the map's");
  }
  RobotTracks tracks(budget);
  tracks.robots_ = std::move(robots);
  tracks.spend_over_budget();
  return tracks;
}

// Rows of one robot mostly follow each other, so the last robot is looked at first.
simplify::ThinnedTrack& RobotTracks::track_of(std::string_view serial) {
  if (last_ < robots_.size() && robots_[last_].serial == serial) return robots_[last_].track;
  for (std::size_t i = 0; i < robots_.size(); ++i) {
    if (robots_[i].serial == serial) {
      last_ = i;
      return robots_[i].track;
    }
  }
  robots_.push_back(Robot{std::string(serial), simplify::ThinnedTrack(budget_)});
  last_ = robots_.size() - 1;
  spend_over_budget();  // what the whole has spent, the newcomer has no use for either
  return robots_.back().track;
}

void RobotTracks::add(std::string_view serial, const simplify::Point& point) {
  simplify::ThinnedTrack& track = track_of(serial);
  const std::size_t open = track.open().size();
  track.add(point);
  // The open chunk shrinks only when strokes settle, the one time the counts grow.
  if (track.open().size() <= open) spend_over_budget();
}

// A tolerance one track spent, the whole has passed as well: its points are part of the whole's.
void RobotTracks::spend_over_budget() {
  const std::size_t tolerances = simplify::ThinnedTrack::tolerances().size();
  for (std::size_t k = 0; k + 1 < tolerances; ++k) {
    std::size_t points = 0;
    bool spent = false;
    for (const Robot& robot : robots_) {
      points += robot.track.settled_points(k);
      spent = spent || robot.track.spent(k);
    }
    if (!spent && points <= budget_) continue;
    for (Robot& robot : robots_) robot.track.spend(k);
  }
}

simplify::Path RobotTracks::path(std::int64_t target) const {
  const std::size_t tolerances = simplify::ThinnedTrack::tolerances().size();
  const std::size_t cap = simplify::point_cap(target);
  if (cap > budget_) throw std::logic_error("the tracks were thinned for a smaller budget than this path's");
  std::size_t k = 0;
  for (;; ++k) {
    std::size_t points = 0;
    for (const Robot& robot : robots_) points += robot.track.points_at(k);
    if (points <= cap || k + 1 == tolerances) break;
  }
  std::size_t length = 0;
  for (const Robot& robot : robots_) length += robot.track.length_at(k) + 1;
  simplify::Path out;
  out.reserve(length);
  for (const Robot& robot : robots_) {
    if (robot.track.points_at(k) == 0) continue;
    if (!out.empty() && out.back().has_value()) out.emplace_back(std::nullopt);
    robot.track.append_path(k, out);
  }
  return out;
}

}  // namespace corvale::mapping
